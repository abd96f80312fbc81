// Fault injection end to end: the real window (offscreen) downloads from the service simulator
// or from scripted loopback servers that misbehave in one way each, and the table tells for
// every case what the user is left with. Exit code 0 only when every case passed.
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
#include <vector>

#include "tests/reliability/window_driver.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sim_downloads.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/status_texts.h"

using namespace reliability;

namespace {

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

  TScriptedService(TScriptedReply fileReply, const TInfoReply& info, TScriptedReply page)
      : Files(std::make_unique<TLoopbackServer>(std::move(fileReply))),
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
  TCase(std::string name, std::string expected, std::optional<QByteArray> expectedFile,
        TServe serve)
      : Name(std::move(name)),
        Expected(std::move(expected)),
        ExpectedFile(std::move(expectedFile)),
        Serve(std::move(serve)) {}

  std::string Name;
  // The status text the user must see.
  std::string Expected;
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
  // The planted entry that must still be there (the program does not follow or delete it).
  QString KeptEntry;
};

std::uint16_t Scripted(std::vector<std::shared_ptr<void>>& keep, TScriptedReply fileReply,
                       const TInfoReply& info = WellFormedInfo(),
                       TScriptedReply page = FilePage()) {
  auto service = std::make_shared<TScriptedService>(std::move(fileReply), info, std::move(page));
  keep.push_back(service);
  return service->Port();
}

std::string Head(const std::string& lines) { return "HTTP/1.0 200 OK\r\n" + lines; }

std::vector<TCase> Cases(kovaro::sim::TServiceSim& sim) {
  const std::uint16_t simPort = sim.Port();
  const auto fromSim = [simPort](std::vector<std::shared_ptr<void>>&) { return simPort; };
  const std::string cannotWrite = status_text::CannotWrite;
  std::vector<TCase> cases;

  cases.push_back({"server closes mid-body", status_text::CutShort, std::nullopt, fromSim});
  cases.back().Key = "cut-f";
  cases.back().PartKept = true;

  cases.push_back(
      {"stall in the headers (> Timeout)", status_text::TimedOut, std::nullopt, [](auto& keep) {
         return Scripted(
             keep, TScriptedReply().Send(Head("Content-Length: 1000\r\nServer: s")).Silence());
       }});
  cases.push_back({"stall in the body (> Timeout)", status_text::TimedOut, std::nullopt, fromSim});
  cases.back().Key = "stall-f";
  cases.back().PartKept = true;
  cases.push_back(
      {"Content-Length shorter than body", status_text::Success, PatternBytes(100000),
       [](auto& keep) {
         return Scripted(
             keep,
             TScriptedReply().Send(Head("Content-Length: 100000\r\n\r\n")).SendPattern(150000));
       }});
  cases.push_back(
      {"Content-Length longer than body", status_text::CutShort, std::nullopt, [](auto& keep) {
         return Scripted(
             keep,
             TScriptedReply().Send(Head("Content-Length: 150000\r\n\r\n")).SendPattern(100000));
       }});
  cases.back().PartKept = true;
  cases.push_back({"truncated chunked body", status_text::CutShort, std::nullopt, [](auto& keep) {
                     return Scripted(keep, TScriptedReply()
                                               .Send(Head("Transfer-Encoding: chunked\r\n\r\n"
                                                          "10000\r\n"))
                                               .SendPattern(30000));
                   }});
  cases.push_back(
      {"header line of 1 MiB", status_text::Success, PatternBytes(100000), [](auto& keep) {
         return Scripted(keep, TScriptedReply()
                                   .Send(Head("X-Filler: " + std::string(1 << 20, 'x') +
                                              "\r\nContent-Length: 100000\r\n\r\n"))
                                   .SendPattern(100000));
       }});
  cases.push_back(
      {"10 000 header lines", status_text::Success, PatternBytes(100000), [](auto& keep) {
         std::string lines;
         for (int i = 0; i < 10000; ++i) lines += "X-Line-" + std::to_string(i) + ": v\r\n";
         return Scripted(keep, TScriptedReply()
                                   .Send(Head(lines + "Content-Length: 100000\r\n\r\n"))
                                   .SendPattern(100000));
       }});
  cases.push_back(
      {"binary garbage for a status line", status_text::NoAnswer, std::nullopt, [](auto& keep) {
         std::string garbage(4096, '\0');
         for (std::size_t i = 0; i < garbage.size(); ++i) {
           garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
         }
         return Scripted(keep, TScriptedReply().Send(garbage));
       }});
  cases.push_back({"redirection loop", status_text::TooManyRedirects, std::nullopt, [](auto& keep) {
                     return Scripted(keep, TScriptedReply().Send(
                                               "HTTP/1.0 302 Found\r\nLocation: /pliki/f.mp3\r\n"
                                               "Content-Length: 0\r\n\r\n"));
                   }});
  {
    std::string deep;
    deep.reserve(700000);
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    for (int i = 0; i < 100000; ++i) deep += "</d>";
    cases.push_back(
        {"information nested 100 000 deep", status_text::Success, PatternBytes(100000),
         [deep](auto& keep) { return Scripted(keep, WholeFile(), WellFormedInfo(deep)); }});
  }
  cases.push_back(
      {"stall in the file page (> Timeout)", status_text::TimedOut, std::nullopt, [](auto& keep) {
         return Scripted(
             keep, WholeFile(), WellFormedInfo(),
             TScriptedReply().Send(Head("Content-Length: 500\r\n\r\n<html>")).Silence());
       }});
  cases.push_back(
      {"stall in the information (> Timeout)", status_text::TimedOut, std::nullopt, [](auto& keep) {
         return Scripted(keep, WholeFile(), [](const std::string& fileUrl) {
           const std::string body = InfoBody(fileUrl);
           return TScriptedReply()
               .Send(Head("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          body.substr(0, body.size() - 20)))
               .Silence();
         });
       }});
  cases.push_back({"information cut short", status_text::BadInfo, std::nullopt, [](auto& keep) {
                     return Scripted(keep, WholeFile(), [](const std::string& fileUrl) {
                       const std::string body = InfoBody(fileUrl);
                       return TScriptedReply().Send(
                           Head("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body.substr(0, body.size() - 20)));
                     });
                   }});
  // The page and the document are kept in memory, so their size is capped; nothing is parsed.
  cases.push_back(
      {"information of 6 MiB", status_text::AnswerTooLarge, std::nullopt, [](auto& keep) {
         return Scripted(keep, WholeFile(), [](const std::string& fileUrl) {
           return InfoDocument(InfoBody(fileUrl, std::string(6 << 20, ' ')));
         });
       }});
  cases.push_back({"server closes without answering", status_text::NoAnswer, std::nullopt,
                   [](auto& keep) { return Scripted(keep, TScriptedReply()); }});
  {
    // Only an orderly close ends a body without length; a reset cuts it short, and the earlier
    // file of the same name stays as it was.
    TCase reset{"reset in a body without length", status_text::CutShort, QByteArray("earlier file"),
                [](auto& keep) {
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
  cases.push_back(
      {"identity, then chunked encoding", status_text::Success, PatternBytes(1000), [](auto& keep) {
         const QByteArray body = PatternBytes(1000);
         return Scripted(keep,
                         TScriptedReply().Send(Head("Transfer-Encoding: identity\r\n"
                                                    "Transfer-Encoding: chunked\r\n\r\n"
                                                    "1f4\r\n") +
                                               body.left(500).toStdString() + "\r\n1f4\r\n" +
                                               body.mid(500).toStdString() + "\r\n0\r\n\r\n"));
       }});
  cases.push_back(
      {"interim 100 with header lines", status_text::Success, PatternBytes(100000), [](auto& keep) {
         return Scripted(keep, TScriptedReply()
                                   .Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n")
                                   .Send(Head("Content-Length: 100000\r\n\r\n"))
                                   .SendPattern(100000));
       }});
  cases.push_back(
      {"file address with only a path", status_text::Success, PatternBytes(100000), [](auto& keep) {
         // The page, the document and the file all come from the service's server.
         auto service = std::make_shared<TLoopbackServer>(
             std::vector<TScriptedReply>{FilePage(), InfoDocument(InfoBody("/pliki/f.mp3")),
                                         WholeFile()},
             true);
         keep.push_back(service);
         return static_cast<std::uint16_t>(service->Port());
       }});
  cases.push_back({"connect never answered (> Timeout)", status_text::NoConnection, std::nullopt,
                   [](auto& keep) {
                     auto files = std::make_shared<TUnansweredPort>();
                     keep.push_back(files);
                     auto service = std::make_shared<TLoopbackServer>(
                         std::vector<TScriptedReply>{
                             FilePage(), InfoDocument(InfoBody(files->Url("/pliki/f.mp3")))},
                         true);
                     keep.push_back(service);
                     return static_cast<std::uint16_t>(service->Port());
                   }});
  // Connecting is bounded by the client's time limit (5.555 s) like every other wait: four tries
  // and the waits of 1, 2 and 4 s between them.
  cases.back().LimitSeconds = 4 * 5.555 + 7 + 4;
  {
    // A kept ".part" holding these bytes, begun for this link's file of 100000 bytes.
    const auto plantPart = [](const QByteArray& bytes) {
      return [bytes] {
        QDir().mkpath(DownloadFolderPath());
        QFile part(DownloadFolderPath() + QStringLiteral("/t.mp3.part"));
        QFile info(DownloadFolderPath() + QStringLiteral("/.t.mp3.part.info"));
        return part.open(QIODevice::WriteOnly) && part.write(bytes) == bytes.size() &&
               info.open(QIODevice::WriteOnly) &&
               info.write("KovaroDL part 1\nkey=song\nsize=100000\nvalidator=\n") > 0;
      };
    };
    // Only a continuation from the first missing byte may follow the kept bytes.
    TCase wrongStart{"kept part, 206 from the wrong byte", status_text::CannotResume, std::nullopt,
                     [](auto& keep) {
                       return Scripted(keep, TScriptedReply()
                                                 .Send("HTTP/1.0 206 Partial Content\r\n"
                                                       "Content-Range: bytes 0-99999/100000\r\n"
                                                       "Content-Length: 100000\r\n\r\n")
                                                 .SendPattern(100000));
                     }};
    wrongStart.Before = plantPart(QByteArray(65536, 'k'));
    wrongStart.PartKept = true;
    cases.push_back(wrongStart);
    // A server that answers a range with the whole file: the kept bytes go, the file starts anew.
    TCase whole{"kept part, 200 to the range", status_text::Success, PatternBytes(100000),
                [](auto& keep) { return Scripted(keep, WholeFile()); }};
    whole.Before = plantPart(QByteArray(65536, 'k'));
    cases.push_back(whole);
    // Killed after the last byte but before the rename: the server has nothing more to send.
    TCase done{
        "kept part already whole, 416", status_text::Success, PatternBytes(100000), [](auto& keep) {
          return Scripted(keep, TScriptedReply().Send(
                                    "HTTP/1.0 416 Range Not Satisfiable\r\n"
                                    "Content-Range: bytes */100000\r\nContent-Length: 0\r\n\r\n"));
        }};
    done.Before = plantPart(PatternBytes(100000));
    cases.push_back(done);
  }
  {
    constexpr std::size_t arrived = std::size_t{4} << 20;
    TCase terabyte{"Content-Length 1 TB, short body", status_text::CutShort, std::nullopt,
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
  {
    TCase full{"disk full (.part is /dev/full)", cannotWrite + "brak miejsca na dysku.",
               std::nullopt, fromSim};
    // A device node of /dev/full under the ".part" name: opening it keeps it, writing fails.
    full.Before = [] {
      QDir().mkpath(DownloadFolderPath());
      const std::string part = DownloadFolderPath().toStdString() + "/t.mp3.part";
      return ::mknod(part.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    };
    cases.push_back(full);
    // A chunked body reaches the file in pieces of its own: the same fault there.
    TCase fullChunked = full;
    fullChunked.Name = "disk full, chunked body";
    fullChunked.Key = "chunked-f";
    cases.push_back(fullChunked);
  }
  {
    TCase link{".part is a symlink to /dev/full",
               status_text::CannotCreate + std::string("niedozwolona nazwa."), std::nullopt,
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
    TCase removed{"download folder removed mid-run", cannotWrite + "brak folderu.", std::nullopt,
                  fromSim};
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

  auto form = std::make_unique<TMainForm>(sim_downloads::Settings(port));
  const QString link = sim_downloads::Link(port, QStringLiteral("audio"),
                                           QString::fromStdString(c.Key), QStringLiteral("t"));
  const std::int64_t rssBefore = RssKiB();
  ResetPeakRss();
  QElapsedTimer clock;
  clock.start();
  const TWindowRunResult outcome = RunOnce(*form, link, 120000, c.During);
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  const std::int64_t growth = PeakRssKiB() - rssBefore;

  row.Status = outcome.Status;
  row.Idle = outcome.Idle;
  QStringList parts = outcome.PartsLeft;
  if (!c.KeptEntry.isEmpty()) parts.removeAll(c.KeptEntry);
  row.PartsLeft = static_cast<int>(parts.size());

  std::vector<std::string> faults;
  if (!outcome.Ended) faults.push_back("run did not end");
  if (outcome.Status != QString::fromStdString(c.Expected)) faults.push_back("status");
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
    if (::lstat(kept.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) faults.push_back("link touched");
    row.Note = "link refused and kept";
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
