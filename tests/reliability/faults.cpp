// Fault injection end to end: the real window (offscreen) downloads from the service simulator
// or from scripted loopback servers that misbehave in one way each, and the table tells for
// every case what the user is left with. Exit code 0 only when every case passed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "http/request_faults.h"
#include "tests/reliability/window_driver.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sim_downloads.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/run_outcome.h"

using namespace reliability;
using enum TOutcomeKind;

namespace {

// Short waits, so that a row takes about a second: tries again after 0.1 s, gives up a silent
// server after 1 s.
TRunSettings FastRun() {
  TRunSettings settings;
  settings.TimeoutMs = 1000;
  settings.RetryDelaysMs = {100, 100, 100};
  return settings;
}

constexpr std::uint64_t SimFileSize = 300000;

std::string Response(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TScriptedReply FilePage() {
  return TScriptedReply().Send(
      Response("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", "<html><body>Plik</body></html>"));
}

TScriptedReply InfoDocument(const std::string& body) {
  return TScriptedReply().Send(Response("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n", body));
}

std::string InfoBody(const std::string& fileUrl, const std::string& inside = {}) {
  return "<?xml version=\"1.0\"?><Response><File><storeIds><fileid>" + fileUrl + "</fileid>" +
         inside + "</storeIds></File></Response>";
}

QByteArray PatternBytes(std::size_t count) {
  QByteArray bytes(static_cast<qsizetype>(count), '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[static_cast<qsizetype>(i)] = PatternByte(i);
  return bytes;
}

using TInfoReply = std::function<TScriptedReply(const std::string& fileUrl)>;

TInfoReply WellFormedInfo(const std::string& inside = {}) {
  return [inside](const std::string& fileUrl) { return InfoDocument(InfoBody(fileUrl, inside)); };
}

// The page and the information document come from one scripted server, the file from another,
// so every fault sits exactly where the case puts it.
struct TScriptedService {
  std::unique_ptr<TLoopbackServer> Files;
  std::unique_ptr<TLoopbackServer> Service;

  TScriptedService(std::vector<TScriptedReply> fileReplies, const TInfoReply& info,
                   TScriptedReply page)
      : Files(std::make_unique<TLoopbackServer>(std::move(fileReplies))),
        Service(std::make_unique<TLoopbackServer>(
            std::vector<TScriptedReply>{std::move(page), info(Files->Url("/pliki/f.mp3"))}, true)) {
  }
  std::uint16_t Port() const { return static_cast<std::uint16_t>(Service->Port()); }
};

TScriptedReply WholeFile() {
  return TScriptedReply()
      .Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n")
      .SendPattern(100000);
}

using TServe = std::function<std::uint16_t(std::vector<std::shared_ptr<void>>&)>;

struct TCase {
  TCase(std::string name, TRunOutcome expected, std::optional<QByteArray> expectedFile,
        TServe serve)
      : Name(std::move(name)),
        Expected(std::move(expected)),
        ExpectedFile(std::move(expectedFile)),
        Serve(std::move(serve)) {}

  std::string Name;
  // How the run must end; the status bar must show its text.
  TRunOutcome Expected;
  // What "<title>.mp3" must hold afterwards; none means it must not exist.
  std::optional<QByteArray> ExpectedFile;
  // Builds the servers; returns the service port. The servers live until the case ends.
  TServe Serve;
  // The key of the link; the simulator's behaviour follows its prefix.
  std::string Key = "song";
  // Runs in the folder before the press.
  std::function<bool()> Before;
  // Runs once the run has started.
  std::function<void(TMainForm&)> During;
  // Resident memory may grow by at most this much during the run (KiB); 0 = not checked.
  std::int64_t PeakGrowthLimitKiB = 0;
  // One ".part" stays, to be continued by the next run (a body of announced size that the
  // network or the server broke off); otherwise none may.
  bool PartKept = false;
  // The run must end within this many seconds; 0 = not checked.
  double LimitSeconds = 0;
  // The planted entry that must still be there, of the same type (the program does not follow,
  // open or delete it).
  QString KeptEntry;
  // What the kept ".part" must hold afterwards; none: not checked.
  std::optional<QByteArray> ExpectedPart;
  // Runs after the run, while the servers live; returns what is wrong, empty when nothing.
  std::function<std::string(std::vector<std::shared_ptr<void>>&)> After;
  TRunSettings Settings = FastRun();
};

// An After check: the download folder holds the file of that name with these bytes.
std::function<std::string(std::vector<std::shared_ptr<void>>&)> SavedUnder(
    const QString& name, const QByteArray& bytes) {
  return [name, bytes](auto&) {
    return sim_downloads::FileContent(DownloadFolderPath() + "/" + name) == bytes
               ? std::string()
               : name.toStdString() + " differs";
  };
}

std::uint16_t Scripted(std::vector<std::shared_ptr<void>>& keep,
                       std::vector<TScriptedReply> fileReplies,
                       const TInfoReply& info = WellFormedInfo(),
                       TScriptedReply page = FilePage()) {
  auto service = std::make_shared<TScriptedService>(std::move(fileReplies), info, std::move(page));
  keep.push_back(service);
  return service->Port();
}

std::uint16_t Scripted(std::vector<std::shared_ptr<void>>& keep, TScriptedReply fileReply,
                       const TInfoReply& info = WellFormedInfo(),
                       TScriptedReply page = FilePage()) {
  return Scripted(keep, std::vector<TScriptedReply>{std::move(fileReply)}, info, std::move(page));
}

// The file requests that the scripted service of the row read.
std::vector<std::string> FileRequests(std::vector<std::shared_ptr<void>>& keep) {
  return static_cast<TScriptedService*>(keep.front().get())->Files->Requests();
}

std::string Head(const std::string& lines) { return "HTTP/1.0 200 OK\r\n" + lines; }

std::vector<TCase> Cases(kovaro::sim::TServiceSim& sim) {
  const std::uint16_t simPort = sim.Port();
  const auto fromSim = [simPort](std::vector<std::shared_ptr<void>>&) { return simPort; };
  std::vector<TCase> cases;

  cases.push_back({"server closes mid-body", TRunOutcome{okCutShort}, std::nullopt, fromSim});
  cases.back().Key = "cut-f";
  cases.back().PartKept = true;

  cases.push_back(
      {"stall in the headers (> Timeout)", TRunOutcome{okTimedOut}, std::nullopt, [](auto& keep) {
         return Scripted(
             keep, TScriptedReply().Send(Head("Content-Length: 1000\r\nServer: s")).Silence());
       }});
  cases.push_back(
      {"stall in the body (> Timeout)", TRunOutcome{okTimedOut}, std::nullopt, fromSim});
  cases.back().Key = "stall-f";
  cases.back().PartKept = true;
  cases.push_back(
      {"Content-Length shorter than body", TRunOutcome{okSuccess}, PatternBytes(100000),
       [](auto& keep) {
         return Scripted(
             keep,
             TScriptedReply().Send(Head("Content-Length: 100000\r\n\r\n")).SendPattern(150000));
       }});
  cases.push_back(
      {"Content-Length longer than body", TRunOutcome{okCutShort}, std::nullopt, [](auto& keep) {
         return Scripted(
             keep,
             TScriptedReply().Send(Head("Content-Length: 150000\r\n\r\n")).SendPattern(100000));
       }});
  cases.back().PartKept = true;
  cases.push_back({"truncated chunked body", TRunOutcome{okCutShort}, std::nullopt, [](auto& keep) {
                     return Scripted(keep, TScriptedReply()
                                               .Send(Head("Transfer-Encoding: chunked\r\n\r\n"
                                                          "10000\r\n"))
                                               .SendPattern(30000));
                   }});
  cases.push_back(
      {"header line of 1 MiB", TRunOutcome{okSuccess}, PatternBytes(100000), [](auto& keep) {
         return Scripted(keep, TScriptedReply()
                                   .Send(Head("X-Filler: " + std::string(1 << 20, 'x') +
                                              "\r\nContent-Length: 100000\r\n\r\n"))
                                   .SendPattern(100000));
       }});
  cases.push_back(
      {"10 000 header lines", TRunOutcome{okSuccess}, PatternBytes(100000), [](auto& keep) {
         std::string lines;
         for (int i = 0; i < 10000; ++i) lines += "X-Line-" + std::to_string(i) + ": v\r\n";
         return Scripted(keep, TScriptedReply()
                                   .Send(Head(lines + "Content-Length: 100000\r\n\r\n"))
                                   .SendPattern(100000));
       }});
  cases.push_back(
      {"binary garbage for a status line", TRunOutcome{okNoAnswer}, std::nullopt, [](auto& keep) {
         std::string garbage(4096, '\0');
         for (std::size_t i = 0; i < garbage.size(); ++i) {
           garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
         }
         return Scripted(keep, TScriptedReply().Send(garbage));
       }});
  cases.push_back(
      {"redirection loop", TRunOutcome{okTooManyRedirects}, std::nullopt, [](auto& keep) {
         return Scripted(keep,
                         TScriptedReply().Send("HTTP/1.0 302 Found\r\nLocation: /pliki/f.mp3\r\n"
                                               "Content-Length: 0\r\n\r\n"));
       }});
  {
    std::string deep;
    deep.reserve(700000);
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    for (int i = 0; i < 100000; ++i) deep += "</d>";
    cases.push_back(
        {"information nested 100 000 deep", TRunOutcome{okSuccess}, PatternBytes(100000),
         [deep](auto& keep) { return Scripted(keep, WholeFile(), WellFormedInfo(deep)); }});
  }
  cases.push_back(
      {"stall in the file page (> Timeout)", TRunOutcome{okTimedOut}, std::nullopt, [](auto& keep) {
         return Scripted(
             keep, WholeFile(), WellFormedInfo(),
             TScriptedReply().Send(Head("Content-Length: 500\r\n\r\n<html>")).Silence());
       }});
  cases.push_back({"stall in the information (> Timeout)", TRunOutcome{okTimedOut}, std::nullopt,
                   [](auto& keep) {
                     return Scripted(keep, WholeFile(), [](const std::string& fileUrl) {
                       const std::string body = InfoBody(fileUrl);
                       return TScriptedReply()
                           .Send(Head("Content-Length: " + std::to_string(body.size()) +
                                      "\r\n\r\n" + body.substr(0, body.size() - 20)))
                           .Silence();
                     });
                   }});
  cases.push_back({"information cut short", TRunOutcome{okBadInfo}, std::nullopt, [](auto& keep) {
                     return Scripted(keep, WholeFile(), [](const std::string& fileUrl) {
                       const std::string body = InfoBody(fileUrl);
                       return TScriptedReply().Send(
                           Head("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body.substr(0, body.size() - 20)));
                     });
                   }});
  // The page and the document are kept in memory, so their size is capped; nothing is parsed.
  cases.push_back(
      {"information of 6 MiB", TRunOutcome{okAnswerTooLarge}, std::nullopt, [](auto& keep) {
         return Scripted(keep, WholeFile(), [](const std::string& fileUrl) {
           return InfoDocument(InfoBody(fileUrl, std::string(6 << 20, ' ')));
         });
       }});
  cases.push_back({"server closes without answering", TRunOutcome{okNoAnswer}, std::nullopt,
                   [](auto& keep) { return Scripted(keep, TScriptedReply()); }});
  {
    // Only an orderly close ends a body without length; a reset cuts it short, and the earlier
    // file of the same name stays as it was.
    TCase reset{"reset in a body without length", TRunOutcome{okCutShort},
                QByteArray("earlier file"), [](auto& keep) {
                  return Scripted(
                      keep,
                      TScriptedReply().Send(Head("\r\n")).SendPattern(200000).Pause(50).Reset());
                }};
    reset.Before = [] {
      QDir().mkpath(DownloadFolderPath());
      QFile earlier(DownloadFolderPath() + QStringLiteral("/t.mp3"));
      return earlier.open(QIODevice::WriteOnly) && earlier.write("earlier file") == 12;
    };
    cases.push_back(reset);
  }
  cases.push_back({"identity, then chunked encoding", TRunOutcome{okSuccess}, PatternBytes(1000),
                   [](auto& keep) {
                     const QByteArray body = PatternBytes(1000);
                     return Scripted(keep, TScriptedReply().Send(
                                               Head("Transfer-Encoding: identity\r\n"
                                                    "Transfer-Encoding: chunked\r\n\r\n"
                                                    "1f4\r\n") +
                                               body.left(500).toStdString() + "\r\n1f4\r\n" +
                                               body.mid(500).toStdString() + "\r\n0\r\n\r\n"));
                   }});
  cases.push_back({"interim 100 with header lines", TRunOutcome{okSuccess}, PatternBytes(100000),
                   [](auto& keep) {
                     return Scripted(keep,
                                     TScriptedReply()
                                         .Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n")
                                         .Send(Head("Content-Length: 100000\r\n\r\n"))
                                         .SendPattern(100000));
                   }});
  cases.push_back({"file address with only a path", TRunOutcome{okSuccess}, PatternBytes(100000),
                   [](auto& keep) {
                     // The page, the document and the file all come from the service's server.
                     auto service = std::make_shared<TLoopbackServer>(
                         std::vector<TScriptedReply>{
                             FilePage(), InfoDocument(InfoBody("/pliki/f.mp3")), WholeFile()},
                         true);
                     keep.push_back(service);
                     return static_cast<std::uint16_t>(service->Port());
                   }});
  // Made with the table, so the outcome can name the place it was tried.
  const auto unanswered = std::make_shared<TUnansweredPort>();
  cases.push_back(
      {"connect never answered (> Timeout)",
       TRunOutcome{okNoConnection, 0, "127.0.0.1:" + std::to_string(unanswered->Port())},
       std::nullopt, [unanswered](auto& keep) {
         const auto& files = unanswered;
         auto service = std::make_shared<TLoopbackServer>(
             std::vector<TScriptedReply>{FilePage(),
                                         InfoDocument(InfoBody(files->Url("/pliki/f.mp3")))},
             true);
         keep.push_back(service);
         return static_cast<std::uint16_t>(service->Port());
       }});
  // Connecting is bounded by the client's time limit (1 s here) like every other wait: four tries
  // and the waits between them.
  cases.back().LimitSeconds = 4 * 1 + 0.3 + 4;
  {
    // A kept ".part" holding these bytes, begun for this link's file of 100000 bytes.
    // A kept ".part" holding these bytes, begun for a file of 100000 bytes of that link (and
    // version, when a validator is given).
    const auto plantPart = [](const QByteArray& bytes, const std::string& validator = {},
                              const std::string& key = "song") {
      return [bytes, validator, key] {
        QDir().mkpath(DownloadFolderPath());
        QFile part(DownloadFolderPath() + QStringLiteral("/t.mp3.part"));
        QFile info(DownloadFolderPath() + QStringLiteral("/.t.mp3.part.info"));
        const std::string identity =
            "KovaroDL part 1\nkey=" + key + "\nsize=100000\nvalidator=" + validator + "\n";
        return part.open(QIODevice::WriteOnly) && part.write(bytes) == bytes.size() &&
               info.open(QIODevice::WriteOnly) &&
               info.write(identity.data(), static_cast<qint64>(identity.size())) > 0;
      };
    };
    const auto head206 = [](const std::string& range, const std::string& more = {}) {
      return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range + "\r\n" + more;
    };
    const QByteArray kept(65536, 'k');
    // Only a continuation from the first missing byte may follow the kept bytes.
    // A part that begins before the first byte asked covers it: what the kept part lacks is
    // taken from it.
    TCase wrongStart{"kept part, 206 from an earlier byte", TRunOutcome{okSuccess},
                     QByteArray(65536, 'k') + PatternBytes(100000).mid(65536), [](auto& keep) {
                       return Scripted(keep, TScriptedReply()
                                                 .Send("HTTP/1.0 206 Partial Content\r\n"
                                                       "Content-Range: bytes 0-99999/100000\r\n"
                                                       "Content-Length: 100000\r\n\r\n")
                                                 .SendPattern(100000));
                     }};
    wrongStart.Before = plantPart(QByteArray(65536, 'k'));
    cases.push_back(wrongStart);
    // A part that leaves out bytes asked for cannot continue the kept part: the file starts
    // over in the same run, so the link is never left undownloadable.
    TCase laterStart{
        "kept part, 206 from a later byte", TRunOutcome{okSuccess}, PatternBytes(100000),
        [head206](auto& keep) {
          return Scripted(
              keep, {TScriptedReply()
                         .Send(head206("bytes 70000-99999/100000", "Content-Length: 30000\r\n\r\n"))
                         .SendPattern(30000),
                     WholeFile()});
        }};
    laterStart.Before = plantPart(QByteArray(65536, 'k'));
    cases.push_back(laterStart);
    // A part of the file that no request asked for fits no request; the whole file as a part
    // is the file.
    cases.push_back({"206 of a part to a request without Range", TRunOutcome{okAnswerMismatch},
                     std::nullopt, [head206](auto& keep) {
                       return Scripted(keep, TScriptedReply()
                                                 .Send(head206("bytes 0-49999/100000",
                                                               "Content-Length: 50000\r\n\r\n"))
                                                 .SendPattern(50000));
                     }});
    cases.push_back({"206 of the whole file to a request without Range", TRunOutcome{okSuccess},
                     PatternBytes(100000), [head206](auto& keep) {
                       return Scripted(keep, TScriptedReply()
                                                 .Send(head206("bytes 0-99999/100000",
                                                               "Content-Length: 100000\r\n\r\n"))
                                                 .SendPattern(100000));
                     }});
    // The identity cannot be written: told as the disk's failure, not as the answer's size.
    TCase infoFolder{"a folder where the identity goes", TRunOutcome{okCannotWrite, EISDIR},
                     std::nullopt, [](auto& keep) {
                       return Scripted(keep, TScriptedReply()
                                                 .Send("HTTP/1.0 200 OK\r\nContent-Length: 10485760"
                                                       "\r\n\r\n")
                                                 .SendPattern(std::size_t{10} << 20));
                     }};
    infoFolder.Before = [] {
      return QDir().mkpath(DownloadFolderPath() + QStringLiteral("/.t.mp3.part.info"));
    };
    infoFolder.KeptEntry = QStringLiteral(".t.mp3.part.info");
    cases.push_back(infoFolder);
    // A server that answers a range with the whole file: the kept bytes go, the file starts anew.
    TCase whole{"kept part, 200 to the range", TRunOutcome{okSuccess}, PatternBytes(100000),
                [](auto& keep) { return Scripted(keep, WholeFile()); }};
    whole.Before = plantPart(QByteArray(65536, 'k'));
    cases.push_back(whole);
    // Killed after the last byte but before the rename: the server has nothing more to send.
    TCase done{"kept part already whole, 416", TRunOutcome{okSuccess}, PatternBytes(100000),
               [](auto& keep) {
                 return Scripted(keep,
                                 TScriptedReply().Send(
                                     "HTTP/1.0 416 Range Not Satisfiable\r\n"
                                     "Content-Range: bytes */100000\r\nContent-Length: 0\r\n\r\n"));
               }};
    done.Before = plantPart(PatternBytes(100000));
    cases.push_back(done);

    // The kept part is asked for its last byte; a matching one is all that is sent.
    TCase lastByte{
        "kept part already whole, 1-byte 206", TRunOutcome{okSuccess}, PatternBytes(100000),
        [head206](auto& keep) {
          return Scripted(
              keep, TScriptedReply().Send(head206("bytes 99999-99999/100000",
                                                  "ETag: \"v1\"\r\nContent-Length: 1\r\n\r\n") +
                                          std::string(1, PatternByte(99999))));
        }};
    lastByte.Before = plantPart(PatternBytes(100000), "\"v1\"");
    lastByte.After = [](auto& keep) {
      const auto requests = FileRequests(keep);
      if (requests.size() != 1) return std::string("not one file request");
      const bool asked = requests[0].find("Range: bytes=99999-\r\n") != std::string::npos &&
                         requests[0].find("If-Range: \"v1\"\r\n") != std::string::npos;
      return asked ? std::string() : std::string("no last-byte range with If-Range");
    };
    cases.push_back(lastByte);

    // A continuation without the validator that the kept part has may be another file: its bytes
    // must not follow ours. Started over, the whole file comes.
    TCase noValidator{
        "kept part, 206 without validator", TRunOutcome{okSuccess}, PatternBytes(100000),
        [head206](auto& keep) {
          return Scripted(
              keep, {TScriptedReply()
                         .Send(head206("bytes 65536-99999/100000", "Content-Length: 34464\r\n\r\n"))
                         .SendPattern(34464),
                     WholeFile()});
        }};
    noValidator.Before = plantPart(kept, "\"v1\"");
    noValidator.After = [](auto& keep) {
      const auto requests = FileRequests(keep);
      if (requests.size() != 2) return "file requests: " + std::to_string(requests.size());
      if (requests[0].find("If-Range: \"v1\"") == std::string::npos)
        return std::string("no If-Range");
      return requests[1].find("Range:") != std::string::npos ? std::string("range on restart")
                                                             : std::string();
    };
    cases.push_back(noValidator);

    // A weak ETag is no validator for If-Range (a server answers it with the whole file): the
    // date stands in, is kept with the part and is asked for, and the continuation follows.
    const std::string date = "Tue, 15 Nov 1994 08:12:31 GMT";
    const std::string weakHead = "ETag: W/\"w1\"\r\nLast-Modified: " + date + "\r\n";
    TCase weakCut{"weak ETag, cut short: the date is kept", TRunOutcome{okCutShort}, std::nullopt,
                  [weakHead](auto& keep) {
                    return Scripted(keep,
                                    TScriptedReply()
                                        .Send(Head(weakHead + "Content-Length: 100000\r\n\r\n"))
                                        .SendPattern(80000));
                  }};
    weakCut.PartKept = true;
    weakCut.After = [date](auto&) {
      const QByteArray info =
          sim_downloads::FileContent(DownloadFolderPath() + QStringLiteral("/.t.mp3.part.info"));
      return info.contains(("\nvalidator=" + date + "\n").c_str())
                 ? std::string()
                 : "identity: " + info.toStdString();
    };
    cases.push_back(weakCut);
    TCase weak{"kept part, weak ETag and a date", TRunOutcome{okSuccess},
               kept + PatternBytes(100000).mid(65536), [head206, weakHead](auto& keep) {
                 return Scripted(keep,
                                 {TScriptedReply()
                                      .Send(head206("bytes 65536-99999/100000",
                                                    weakHead + "Content-Length: 34464\r\n\r\n"))
                                      .SendPattern(34464),
                                  WholeFile()});
               }};
    weak.Before = plantPart(kept, date);
    weak.After = [date](auto& keep) {
      const auto requests = FileRequests(keep);
      if (requests.size() != 1) return "file requests: " + std::to_string(requests.size());
      return requests[0].find("If-Range: " + date + "\r\n") != std::string::npos
                 ? std::string()
                 : std::string("no If-Range with the date");
    };
    cases.push_back(weak);

    // The file shrank on the server: "not satisfiable" names its new total. Started over.
    TCase shrank{"kept part, file shrank (416 */50000)", TRunOutcome{okSuccess},
                 PatternBytes(50000), [](auto& keep) {
                   return Scripted(keep,
                                   {TScriptedReply().Send("HTTP/1.1 416 Range Not Satisfiable\r\n"
                                                          "Content-Range: bytes */50000\r\n"
                                                          "Content-Length: 0\r\n\r\n"),
                                    TScriptedReply()
                                        .Send("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n")
                                        .SendPattern(50000)});
                 }};
    shrank.Before = plantPart(kept);
    cases.push_back(shrank);
    // Some servers send "not satisfiable" without Content-Range, or a range that cannot be read.
    for (const auto& [name, answer] : std::vector<std::pair<std::string, std::string>>{
             {"kept part, 416 without Content-Range",
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"},
             {"kept part, unreadable 206 range",
              "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 65536-65535/65536\r\n"
              "Content-Length: 0\r\n\r\n"}}) {
      TCase over{name, TRunOutcome{okSuccess}, PatternBytes(100000), [answer](auto& keep) {
                   return Scripted(keep, {TScriptedReply().Send(answer), WholeFile()});
                 }};
      over.Before = plantPart(kept);
      cases.push_back(over);
    }

    // Another link's kept bytes under the same name are never touched: the file takes "(2)".
    TCase other{"kept part of another link", TRunOutcome{okSuccess, 0, "t (2).mp3"}, std::nullopt,
                fromSim};
    other.Before = plantPart(kept, {}, "inny");
    other.PartKept = true;
    other.ExpectedPart = kept;
    other.After = SavedUnder("t (2).mp3", sim_downloads::Generated("song", SimFileSize));
    cases.push_back(other);

    // Cancel while the page fails: this run never opened the kept part, so it stays.
    TCase cancel{"Cancel in a retry wait keeps others' part", TRunOutcome{okCancelled},
                 std::nullopt, [](auto& keep) {
                   return Scripted(keep, WholeFile(), WellFormedInfo(),
                                   TScriptedReply().Send(
                                       Response("HTTP/1.0 503 Service Unavailable\r\n", "busy")));
                 }};
    cancel.Before = plantPart(kept);
    cancel.Settings.RetryDelaysMs = {5000};
    cancel.During = [](TMainForm& form) {
      const bool waiting = QTest::qWaitFor(
          [&] {
            return Control<QStatusBar>(form, "StatusBar1")
                ->currentMessage()
                .contains(QStringLiteral("Ponowna"));
          },
          10000);
      if (waiting) QTest::keyClick(&form, Qt::Key_Escape);
    };
    cancel.PartKept = true;
    cancel.ExpectedPart = kept;
    cases.push_back(cancel);
  }
  // Only 200 and 206 carry the file, and only as it is: the earlier file stays otherwise.
  const auto plantEarlier = [] {
    QDir().mkpath(DownloadFolderPath());
    QFile earlier(DownloadFolderPath() + QStringLiteral("/t.mp3"));
    return earlier.open(QIODevice::WriteOnly) && earlier.write("earlier file") == 12;
  };
  for (const auto& [name, answer, expected] :
       std::vector<std::tuple<std::string, std::string, TRunOutcome>>{
           {"204 to the file request", "HTTP/1.1 204 No Content\r\n\r\n",
            TRunOutcome{okFileServerCode, 204}},
           {"205 with a body", "HTTP/1.1 205 Reset Content\r\nContent-Length: 5\r\n\r\nhello",
            TRunOutcome{okFileServerCode, 205}},
           {"gzip body not asked for",
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
            "5\r\n\r\n\x1f\x8b\x08\x08\x01",
            TRunOutcome{okUnwantedEncoding}}}) {
    TCase refused{name, expected, QByteArray("earlier file"),
                  [answer](auto& keep) { return Scripted(keep, TScriptedReply().Send(answer)); }};
    refused.Before = plantEarlier;
    cases.push_back(refused);
  }
  {
    // A refused body is held like a page, up to the page's cap: past it, it is still told as
    // compressed.
    TCase big{"gzip body of 5 MiB not asked for", TRunOutcome{okUnwantedEncoding},
              QByteArray("earlier file"), [](auto& keep) {
                return Scripted(keep, TScriptedReply()
                                          .Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                                "Content-Length: 5242880\r\n\r\n")
                                          .SendPattern(std::size_t{5} << 20));
              }};
    big.Before = plantEarlier;
    cases.push_back(big);
  }
  {
    // Each piece comes well inside the time limit, but the try's window brings too few bytes:
    // it ends as timed out, and so do the tries after it. The bytes that came are kept.
    TCase trickle{"10 bytes every 0.3 s (minimum rate)", TRunOutcome{okTimedOut}, std::nullopt,
                  [](auto& keep) {
                    TScriptedReply reply;
                    reply.Send(Head("Content-Length: 100000\r\n\r\n"));
                    for (int i = 0; i < 200; ++i) reply.Send(std::string(10, 'x')).Pause(300);
                    return Scripted(keep, reply);
                  }};
    trickle.Settings.MinimumRateWindowMs = 1000;
    trickle.PartKept = true;
    trickle.LimitSeconds = 4 * 1 + 0.3 + 4;
    cases.push_back(trickle);
  }
  {
    // A ".part" or a temporary identity that is another name of someone's file is never written
    // through: the part is set aside like another link's, the identity is made anew.
    const auto plantVictim = [](const char* name) {
      return [name] {
        QDir().mkpath(DownloadFolderPath());
        QFile victim(QStringLiteral("victim"));
        const std::string linked = DownloadFolderPath().toStdString() + "/" + name;
        return victim.open(QIODevice::WriteOnly) && victim.write("precious") == 8 &&
               victim.flush() && ::link("victim", linked.c_str()) == 0;
      };
    };
    const auto victimIntact = [](auto&) {
      return sim_downloads::FileContent(QStringLiteral("victim")) == "precious"
                 ? std::string()
                 : std::string("victim written through");
    };
    TCase part{".part is a hard link", TRunOutcome{okSuccess, 0, "t (2).mp3"}, std::nullopt,
               fromSim};
    part.Before = plantVictim("t.mp3.part");
    part.KeptEntry = QStringLiteral("t.mp3.part");
    part.After = [victimIntact](auto& keep) {
      const std::string wrong = victimIntact(keep);
      return !wrong.empty()
                 ? wrong
                 : SavedUnder("t (2).mp3", sim_downloads::Generated("song", SimFileSize))(keep);
    };
    cases.push_back(part);
    TCase info{".info.new is a hard link", TRunOutcome{okSuccess},
               sim_downloads::Generated("song", SimFileSize), fromSim};
    info.Before = plantVictim(".t.mp3.part.info.new");
    info.After = victimIntact;
    cases.push_back(info);
  }
  // A success never replaces an earlier file: it is saved under the next free name.
  {
    TCase earlier{"earlier file of the final name", TRunOutcome{okSuccess, 0, "t (2).mp3"},
                  QByteArray("earlier file"), fromSim};
    earlier.Before = plantEarlier;
    earlier.After = SavedUnder("t (2).mp3", sim_downloads::Generated("song", SimFileSize));
    cases.push_back(earlier);
  }
  for (const int code : {303, 307, 308}) {
    cases.push_back({"file redirected by " + std::to_string(code), TRunOutcome{okSuccess},
                     PatternBytes(100000), [code](auto& keep) {
                       return Scripted(
                           keep,
                           {TScriptedReply().Send(
                                "HTTP/1.1 " + std::to_string(code) +
                                " Moved\r\nLocation: /pliki/g.mp3\r\nContent-Length: 0\r\n\r\n"),
                            WholeFile()});
                     }});
  }
  {
    constexpr std::size_t arrived = std::size_t{4} << 20;
    TCase terabyte{"Content-Length 1 TB, short body", TRunOutcome{okCutShort}, std::nullopt,
                   [](auto& keep) {
                     return Scripted(keep, TScriptedReply()
                                               .Send(Head("Content-Length: 1099511627776\r\n\r\n"))
                                               .SendPattern(arrived));
                   }};
    // The body goes to the file as it arrives: memory does not follow what arrived.
    terabyte.PeakGrowthLimitKiB = 16 * 1024;
    terabyte.PartKept = true;
    cases.push_back(terabyte);
  }
  // Framing an attacker chooses is refused at the first try: nothing is saved, nothing retried.
  {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const auto& [name, answer, what] :
         std::vector<std::tuple<std::string, std::string, TMalformedAnswer>>{
             {"two Content-Length values",
              Head("Content-Length: 100000\r\nContent-Length: 50000\r\n\r\n"), maTwoLengths},
             {"Content-Length -5", Head("Content-Length: -5\r\n\r\n"), maNegativeLength},
             {"Content-Length past 2^63", Head("Content-Length: 99999999999999999999\r\n\r\n"),
              maLengthTooLarge},
             {"chunk size of 18 digits",
              chunked + "10\r\n0123456789abcdef\r\n"
                        "100000000000000000\r\n",
              maChunkSizeTooLarge},
             {"header line of 9 MiB", Head("X-Filler: " + std::string(9 << 20, 'x')),
              maHeadTooLong},
             {"33 MiB of empty lines", std::string(33 << 20, '\n'), maHeadTooLong}}) {
      TCase refused{name, TRunOutcome{okMalformedAnswer, what}, std::nullopt, [answer](auto& keep) {
                      return Scripted(keep, TScriptedReply().Send(answer + "tail").Silence());
                    }};
      refused.After = [](auto& keep) {
        const auto requests = FileRequests(keep);
        return requests.size() == 1 ? std::string()
                                    : "file requests: " + std::to_string(requests.size());
      };
      cases.push_back(refused);
    }
  }
  // The file's address and a redirection's go without their fragment; an address of another
  // scheme, or https, is refused at once and never requested.
  {
    const auto oneRequestLine = [](const std::string& line) {
      return [line](std::vector<std::shared_ptr<void>>& keep) {
        const auto requests = FileRequests(keep);
        if (requests.empty()) return std::string("no file request");
        const std::string last = requests.back();
        return last.substr(0, last.find("\r\n")) == line ? std::string()
                                                         : "request line: " + last.substr(0, 40);
      };
    };
    TCase fragment{"file address with a fragment", TRunOutcome{okSuccess}, PatternBytes(100000),
                   [](auto& keep) {
                     return Scripted(keep, WholeFile(), [](const std::string& fileUrl) {
                       return InfoDocument(InfoBody(fileUrl + "#t=30"));
                     });
                   }};
    fragment.After = oneRequestLine("GET /pliki/f.mp3 HTTP/1.1");
    cases.push_back(fragment);
    TCase location{
        "Location with a fragment", TRunOutcome{okSuccess}, PatternBytes(100000), [](auto& keep) {
          return Scripted(keep,
                          {TScriptedReply().Send("HTTP/1.1 302 Found\r\nLocation: /pliki/g.mp3#x"
                                                 "\r\nContent-Length: 0\r\n\r\n"),
                           WholeFile()});
        }};
    location.After = oneRequestLine("GET /pliki/g.mp3 HTTP/1.1");
    cases.push_back(location);
    const auto noFileRequest = [](std::vector<std::shared_ptr<void>>& keep) {
      const auto* service = static_cast<TScriptedService*>(keep.front().get());
      return service->Files->Connections() == 0 ? std::string() : std::string("requested");
    };
    // An https:// address whose server answers in plain HTTP at once: no secure connection,
    // not retried.
    for (const auto& [name, address, expected] :
         std::vector<std::tuple<std::string, std::string, TRunOutcome>>{
             {"ftp:// file address", "ftp://", TRunOutcome{okUnsupportedScheme}},
             {"https:// file address of a plain server", "https://",
              TRunOutcome{okSecureConnectionFailed}}}) {
      TCase refused{
          name, expected, std::nullopt, [address](auto& keep) {
            TScriptedReply plain = WholeFile();
            plain.SkipRequest();
            return Scripted(keep, plain, [address](const std::string& fileUrl) {
              return InfoDocument(InfoBody(address + fileUrl.substr(fileUrl.find("://") + 3)));
            });
          }};
      if (expected.Kind == okUnsupportedScheme) refused.After = noFileRequest;
      cases.push_back(refused);
    }
    TCase script{
        "Location javascript:", TRunOutcome{okUnsupportedScheme}, std::nullopt, [](auto& keep) {
          return Scripted(
              keep, TScriptedReply().Send("HTTP/1.1 302 Found\r\nLocation: javascript:alert(1)"
                                          "\r\nContent-Length: 0\r\n\r\n"));
        }};
    cases.push_back(script);
  }
  {
    // Anything but a regular file under the ".part" name is refused at once and left as it is:
    // a FIFO would hang the writer's open, a device would take the bytes.
    const auto plantNode = [](mode_t type, dev_t device) {
      return [type, device] {
        QDir().mkpath(DownloadFolderPath());
        const std::string part = DownloadFolderPath().toStdString() + "/t.mp3.part";
        return ::mknod(part.c_str(), type | 0666, device) == 0;
      };
    };
    TCase fifo{"FIFO named like the .part", TRunOutcome{okCannotCreate, ENXIO}, std::nullopt,
               fromSim};
    fifo.Before = plantNode(S_IFIFO, 0);
    fifo.KeptEntry = QStringLiteral("t.mp3.part");
    fifo.LimitSeconds = 10;
    cases.push_back(fifo);
    TCase device{".part is the device /dev/full", TRunOutcome{okCannotCreate, ENXIO}, std::nullopt,
                 fromSim};
    device.Before = plantNode(S_IFCHR, makedev(1, 7));
    device.KeptEntry = QStringLiteral("t.mp3.part");
    cases.push_back(device);
    TCase link{".part is a symlink to /dev/full", TRunOutcome{okCannotCreate, ELOOP}, std::nullopt,
               fromSim};
    link.Before = [] {
      QDir().mkpath(DownloadFolderPath());
      const std::string part = DownloadFolderPath().toStdString() + "/t.mp3.part";
      return ::symlink("/dev/full", part.c_str()) == 0;
    };
    link.KeptEntry = QStringLiteral("t.mp3.part");
    cases.push_back(link);
  }
  {
    // A full disk and a file size limit fail the same write: the bytes before it stay, with
    // their identity, for the next run.
    TCase full{"write fails mid-body (file size limit)", TRunOutcome{okCannotWrite, EFBIG},
               std::nullopt, fromSim};
    full.Before = [] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limited{};
      ::getrlimit(RLIMIT_FSIZE, &limited);
      limited.rlim_cur = 100000;
      return ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    };
    full.After = [](auto&) {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      return std::string();
    };
    full.PartKept = true;
    full.ExpectedPart = sim_downloads::Generated("song", SimFileSize).left(100000);
    cases.push_back(full);
  }
  {
    TCase removed{"download folder removed mid-run", TRunOutcome{okCannotWrite, ENOENT},
                  std::nullopt, fromSim};
    removed.Key = "slow-f";
    removed.During = [](TMainForm& form) {
      const QString part = DownloadFolderPath() + QStringLiteral("/t.mp3.part");
      const bool started =
          QTest::qWaitFor([&] { return QFileInfo(part).size() > 0 || !form.Busy(); }, 30000);
      if (started) QDir(DownloadFolderPath()).removeRecursively();
    };
    cases.push_back(removed);
  }
  return cases;
}

struct TRow {
  std::string Name;
  QString Status;
  bool Idle = false;
  int PartsLeft = 0;
  bool Passed = false;
  std::string Note;
};

TRow RunCase(const TCase& c) {
  TRow row;
  row.Name = c.Name;
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  std::vector<std::shared_ptr<void>> keep;
  const std::uint16_t port = c.Serve(keep);
  if (c.Before && !c.Before()) {
    row.Note = "set-up failed";
    return row;
  }
  mode_t keptType = 0;
  if (!c.KeptEntry.isEmpty()) {
    struct stat st {};
    const std::string kept = (DownloadFolderPath() + "/" + c.KeptEntry).toStdString();
    if (::lstat(kept.c_str(), &st) == 0) keptType = st.st_mode & S_IFMT;
  }

  auto form = std::make_unique<TMainForm>(sim_downloads::Settings(port, c.Settings));
  const QString link = sim_downloads::Link(port, QStringLiteral("audio"),
                                           QString::fromStdString(c.Key), QStringLiteral("t"));
  const std::int64_t rssBefore = RssKiB();
  ResetPeakRss();
  QElapsedTimer clock;
  clock.start();
  const TWindowOutcome outcome = RunOnce(*form, link, 120000, c.During);
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  const std::int64_t growth = PeakRssKiB() - rssBefore;

  row.Status = outcome.Status;
  row.Idle = outcome.Idle;
  QStringList parts = outcome.PartsLeft;
  if (!c.KeptEntry.isEmpty()) parts.removeAll(c.KeptEntry);
  row.PartsLeft = static_cast<int>(parts.size());

  std::vector<std::string> faults;
  if (!outcome.Ended) faults.push_back("run did not end");
  if (!(outcome.End == c.Expected)) faults.push_back("outcome");
  if (outcome.Status != QString::fromStdString(OutcomeText(outcome.End))) {
    faults.push_back("status text");
  }
  if (!outcome.Idle) faults.push_back("not idle");
  if (parts.size() != (c.PartKept ? 1 : 0)) {
    faults.push_back(c.PartKept ? ".part not kept" : ".part left");
  }
  const QString final = DownloadFolderPath() + QStringLiteral("/t.mp3");
  if (c.ExpectedFile) {
    if (sim_downloads::FileContent(final) != *c.ExpectedFile) faults.push_back("file differs");
  } else if (QFileInfo::exists(final)) {
    faults.push_back("file kept");
  }
  if (!c.KeptEntry.isEmpty()) {
    const std::string kept = (DownloadFolderPath() + "/" + c.KeptEntry).toStdString();
    struct stat st {};
    if (::lstat(kept.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != keptType) {
      faults.push_back("planted entry touched");
    }
    row.Note = "planted entry refused and kept";
  }
  if (c.ExpectedPart &&
      sim_downloads::FileContent(DownloadFolderPath() + QStringLiteral("/t.mp3.part")) !=
          *c.ExpectedPart) {
    faults.push_back("part differs");
  }
  if (c.After) {
    if (const std::string wrong = c.After(keep); !wrong.empty()) faults.push_back(wrong);
  }
  if (c.LimitSeconds > 0) {
    row.Note = "ended after " + QString::number(seconds, 'f', 1).toStdString() + " s";
    if (seconds > c.LimitSeconds) faults.push_back("too slow");
  }
  if (c.PeakGrowthLimitKiB > 0) {
    row.Note = "peak RSS +" + std::to_string(growth / 1024) + " MiB";
    if (growth > c.PeakGrowthLimitKiB) faults.push_back("memory");
  }
  form.reset();
  if (!faults.empty()) {
    std::string joined;
    for (const auto& f : faults) joined += (joined.empty() ? "" : ", ") + f;
    row.Note = row.Note.empty() ? joined : row.Note + "; " + joined;
  }
  row.Passed = faults.empty();
  return row;
}

// Pads to a width in characters, not bytes: the status texts are Polish UTF-8.
std::string Cell(const QString& text, int width) {
  return text.leftJustified(width, QLatin1Char(' ')).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  // Faults must show in the table, not kill it: a write to a closed socket is an error code.
  ::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

  kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{16384, 15});
  sim.AddGenerated("song", SimFileSize);
  sim.AddGenerated("cut-f", SimFileSize);
  sim.AddGenerated("stall-f", SimFileSize);
  sim.AddGenerated("slow-f", 1200000);
  sim.AddGenerated("chunked-f", SimFileSize);
  if (sim.Start(0) == 0) {
    std::fprintf(stderr, "faults: the simulator cannot listen\n");
    return 1;
  }
  const QString cwd = QDir::currentPath();

  std::printf("%s | %s | %s | %s | %s\n", Cell("case", 36).c_str(),
              Cell(QStringLiteral("status text"), 48).c_str(), "idle", "left", "result");
  std::printf("%s\n", std::string(36 + 48 + 30, '-').c_str());
  int failed = 0;
  int run = 0;
  for (const TCase& c : Cases(sim)) {
    if (!only.isEmpty() && !QString::fromStdString(c.Name).contains(only)) continue;
    ++run;
    const TRow row = RunCase(c);
    if (!row.Passed) ++failed;
    std::printf("%s | %s | %-4s | %4d | %s%s\n", Cell(QString::fromStdString(row.Name), 36).c_str(),
                Cell(row.Status, 48).c_str(), row.Idle ? "yes" : "NO", row.PartsLeft,
                row.Passed ? "passed" : "FAILED",
                row.Note.empty() ? "" : (" (" + row.Note + ")").c_str());
    std::fflush(stdout);
  }
  QDir::setCurrent(cwd);
  sim.Stop();
  std::printf("%d of %d cases passed\n", run - failed, run);
  return failed == 0 && run > 0 ? 0 : 1;
}
