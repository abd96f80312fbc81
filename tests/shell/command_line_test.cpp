// The front end without a window, against the service simulator in-process.
#include "shell/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/progress_printer.h"
#include "shell/translations.h"
#include "tests/support/sim_downloads.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/progress_counter.h"
#include "transfer/run_outcome.h"

using sim_downloads::FileContent;
using sim_downloads::Generated;

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Sim = std::make_unique<sim_downloads::TSimFixture>(
        std::initializer_list<std::pair<const char*, std::uint64_t>>{{"song", 300000},
                                                                     {"chunked-a", 200000},
                                                                     {"nolength-a", 100000},
                                                                     {"cut-a", 300000},
                                                                     {"slow-a", 3000000},
                                                                     {"slow-b", 3000000},
                                                                     {"slow-c", 3000000},
                                                                     {"big", 4000000},
                                                                     {"page404-a", 1000},
                                                                     {"page301-a", 1000},
                                                                     {"page500-a", 1000},
                                                                     {"badxml-a", 1000},
                                                                     {"noaddr-a", 1000},
                                                                     {"redirect11-a", 1000},
                                                                     {"file404-a", 1000}});
    Port = Sim->Port();
  }
  static void TearDownTestSuite() { Sim.reset(); }

  void SetUp() override {
    ASSERT_NE(Port, 0);
    ASSERT_TRUE(WorkDir.isValid());
    ASSERT_TRUE(QDir::setCurrent(WorkDir.path()));
  }

  static QString Link(const QString& kind, const QString& key, const QString& title) {
    return sim_downloads::Link(Port, kind, key, title);
  }

  QString Downloaded(const QString& name) const {
    return WorkDir.filePath(QStringLiteral("Pobrane Pliki/") + name);
  }

  // Runs the command line in-process; returns its exit code and keeps what it printed. input is
  // what "-i -" reads.
  int Run(const QStringList& arguments, const QByteArray& input = {}) {
    std::FILE* messages = std::tmpfile();
    std::FILE* in = std::tmpfile();
    std::fwrite(input.constData(), 1, static_cast<std::size_t>(input.size()), in);
    std::rewind(in);
    const int code = RunCommandLine(arguments, sim_downloads::Settings(Port), messages, in);
    std::fclose(in);
    std::rewind(messages);
    Printed.clear();
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, messages))
      Printed.append(buffer, n);
    std::fclose(messages);
    return code;
  }

  static inline std::unique_ptr<sim_downloads::TSimFixture> Sim;
  static inline std::uint16_t Port = 0;
  QTemporaryDir WorkDir;
  std::string Printed;
};

TEST_F(CommandLineTest, DownloadsEveryLinkByteIdentical) {
  const int code = Run({QStringLiteral("--cli"), Link("audio", "song", "Piosenka"),
                        Link("film", "chunked-a", "Film"), Link("audio", "nolength-a", "Bez")});
  EXPECT_EQ(code, ceAllArrived) << Printed;
  EXPECT_EQ(FileContent(Downloaded("Piosenka.mp3")), Generated("song", 300000));
  EXPECT_EQ(FileContent(Downloaded("Film.mp3")), Generated("chunked-a", 200000));
  EXPECT_EQ(FileContent(Downloaded("Bez.mp3")), Generated("nolength-a", 100000));
  EXPECT_NE(Printed.find(OutcomeText({TOutcomeKind::okSuccess})), std::string::npos);
  EXPECT_NE(Printed.find("Pobieranie: Piosenka.mp3"), std::string::npos);
}

// Any http(s) address, also one of an "-i" list, is downloaded directly under its address's name,
// or under the one its server gives; a missing one fails with the server's code.
TEST_F(CommandLineTest, DirectLinksAreDownloaded) {
  const QString base = QStringLiteral("http://127.0.0.1:%1/bezposrednio/").arg(Port);
  const QByteArray list = (base + "Plik%20A.bin?klucz=song\n").toUtf8();
  const int code =
      Run({QStringLiteral("-i-"), base + "song?nazwa8=Nowa%20nazwa.dat", base + "brak.bin"}, list);
  EXPECT_EQ(code, ceServerError) << Printed;
  EXPECT_EQ(FileContent(Downloaded("Plik A.bin")), Generated("song", 300000));
  EXPECT_EQ(FileContent(Downloaded("Nowa nazwa.dat")), Generated("song", 300000));
  EXPECT_FALSE(QFileInfo::exists(Downloaded("brak.bin")));
  EXPECT_EQ(Printed.find("Nie rozpoznano"), std::string::npos) << Printed;
}

// -j runs files together: each ends on a line of its own, a failure stops no other, two titles
// alike get a name each, and the exit code and the summary count them all as in turn.
TEST_F(CommandLineTest, DownloadsSeveralAtOnce) {
  const QString missing = Link("audio", "page404-a", "Brak");
  const int code = Run({QStringLiteral("-j"), QStringLiteral("3"), Link("audio", "slow-a", "Razem"),
                        missing, Link("audio", "slow-b", "Razem"), QStringLiteral("nie-link"),
                        Link("audio", "slow-c", "Trzeci")});
  EXPECT_EQ(code, ceServerError) << Printed;
  const QByteArray a = Generated("slow-a", 3000000);
  const QByteArray b = Generated("slow-b", 3000000);
  const QByteArray first = FileContent(Downloaded("Razem.mp3"));
  const QByteArray second = FileContent(Downloaded("Razem (2).mp3"));
  EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
  EXPECT_EQ(FileContent(Downloaded("Trzeci.mp3")), Generated("slow-c", 3000000));
  const QString printed = QString::fromStdString(Printed);
  EXPECT_TRUE(printed.contains(missing + ": Nie ma strony pliku (kod 404).\n")) << Printed;
  EXPECT_TRUE(printed.contains("nie-link: Nie rozpoznano linku do pliku.\n")) << Printed;
  EXPECT_EQ(printed.count(QString::fromStdString(OutcomeText({TOutcomeKind::okSuccess}))), 3)
      << Printed;
  EXPECT_TRUE(printed.contains("Pobrano: 3 pli")) << Printed;
}

// A failure or a link that is not recognised does not stop the others, and the exit code tells.
TEST_F(CommandLineTest, FailuresCountButTheRestIsDownloaded) {
  const int code = Run({QStringLiteral("--cli"), QStringLiteral("example.org/nic"),
                        Link("audio", "cut-a", "Uciety"), Link("audio", "song", "Cala")});
  // A network failure (4) wins over the link that was not recognised (1).
  EXPECT_EQ(code, ceNetworkFailure);
  EXPECT_NE(Printed.find("Nie rozpoznano linku do pliku."), std::string::npos);
  EXPECT_NE(Printed.find(OutcomeText({TOutcomeKind::okCutShort})), std::string::npos);
  EXPECT_FALSE(QFileInfo::exists(Downloaded("Uciety.mp3")));
  EXPECT_EQ(FileContent(Downloaded("Cala.mp3")), Generated("song", 300000));
}

TEST_F(CommandLineTest, UsageErrors) {
  EXPECT_EQ(Run({QStringLiteral("--cli")}), ceUsage);
  EXPECT_EQ(
      Run({QStringLiteral("--cli"), QStringLiteral("--nieznana"), Link("audio", "song", "t")}),
      ceUsage);
  // One line that names the option and points to the help.
  EXPECT_EQ(Printed, "kovarodl: nieznana opcja „--nieznana” (zobacz: kovarodl --help)\n");
  EXPECT_FALSE(QFileInfo::exists(Downloaded("t.mp3")));
  EXPECT_EQ(Run({QStringLiteral("-i")}), ceUsage);
  EXPECT_NE(Printed.find("-i"), std::string::npos);
}

// A file of trusted certificates that cannot be read, or holds none, is a wrong call: it is told
// before any download, not as every server's certificate refused.
TEST_F(CommandLineTest, CaCertificateFileMustHoldACertificate) {
  const QString empty = WorkDir.filePath(QStringLiteral("pusty.pem"));
  QFile file(empty);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("-----BEGIN CERTIFICATE-----\nnic\n-----END CERTIFICATE-----\n");
  file.close();
  struct TCase {
    QString File;
    std::string Told;
  };
  const TCase cases[] = {
      {WorkDir.filePath(QStringLiteral("brak.pem")), "nie można odczytać pliku certyfikatów „"},
      {empty, "kovarodl: plik „" + empty.toStdString() + "” nie zawiera żadnego certyfikatu"},
      {WorkDir.path(), "nie zawiera żadnego certyfikatu"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    EXPECT_EQ(Run({QStringLiteral("--cli"), QStringLiteral("--ca-certificate"), c.File,
                   Link("audio", "song", "t")}),
              ceUsage);
    EXPECT_NE(Printed.find(c.Told), std::string::npos) << Printed;
    EXPECT_FALSE(QFileInfo::exists(Downloaded("t.mp3")));
  }
}

// The exit code comes from how each download ended; with several failures, apart from 0 and 1,
// the lowest code wins.
TEST_F(CommandLineTest, ExitCodesFollowTheFault) {
  struct TCase {
    QStringList Keys;
    int Code;
  };
  const TCase cases[] = {
      {{"song"}, ceAllArrived},
      {{"brak"}, ceServerError},  // the service's "not found"
      {{"page404-a"}, ceServerError},
      {{"page500-a"}, ceServerError},
      {{"file404-a"}, ceServerError},
      {{"page301-a"}, ceProtocolError},  // an unwanted answer
      {{"badxml-a"}, ceProtocolError},
      {{"noaddr-a"}, ceProtocolError},
      {{"redirect11-a"}, ceProtocolError},
      {{"?"}, ceGenericFailure},  // not a link of the service
      {{"?", "page404-a"}, ceServerError},
      {{"page404-a", "badxml-a", "song"}, ceProtocolError},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys.join(' ').toStdString());
    QStringList arguments{QStringLiteral("--cli")};
    for (const QString& key : c.Keys)
      arguments << (key == "?" ? QStringLiteral("nie-link") : Link("audio", key, key + "_t"));
    EXPECT_EQ(Run(arguments), c.Code) << Printed;
  }
}

TEST(ExitCodes, CombineAsScriptsExpect) {
  struct TCase {
    int Sofar, Next, Combined;
  };
  const TCase cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1},     {1, 8, 8},     {8, 1, 8},
                         {8, 4, 4}, {3, 7, 3}, {0, 130, 130}, {3, 130, 130}, {130, 0, 130}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Sofar) + "+" + std::to_string(c.Next));
    EXPECT_EQ(CombineExitCodes(c.Sofar, c.Next), c.Combined);
  }
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okCannotWrite, 28}), ceFileError);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okFileServerCode, 503}), ceServerError);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okFileServerCode, 204}), ceProtocolError);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okMalformedAnswer, maTwoLengths}), ceProtocolError);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okUnsupportedScheme}), ceProtocolError);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okCertificateInvalid, cfExpired}), ceSecureConnection);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okSecureConnectionFailed}), ceSecureConnection);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okAlreadyComplete, 0, "t.mp3"}), ceAllArrived);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okAnswerMismatch}), ceProtocolError);
  EXPECT_EQ(ExitCodeOf({TOutcomeKind::okOutputIsFolder, 0, "/tmp/x"}), ceFileError);
}

// The call as one line: its mode and every option that was set.
std::string Described(const TCommandLineCall& call) {
  static const char* const modes[] = {"window",  "cli",   "help",
                                      "version", "wrong", "install-browser-host"};
  QString text = QLatin1String(modes[call.Mode]);
  if (call.Mode == TCommandLineCall::cmWrong) return text.toStdString();
  const auto add = [&text](bool set, const QString& word) {
    if (set) text += QLatin1Char(' ') + word;
  };
  add(!call.Links.isEmpty(), "links=" + call.Links.join(','));
  add(!call.Lists.isEmpty(), "lists=" + call.Lists.join(','));
  add(!call.Folder.isEmpty(), "P=" + call.Folder);
  add(!call.OutputDocument.isEmpty(), "O=" + call.OutputDocument);
  add(call.NoClobber, "nc");
  add(call.Continue, "c");
  add(call.Tries.has_value(), "t=" + QString::number(call.Tries.value_or(-1)));
  add(call.TimeoutMs.has_value(), "T=" + QString::number(call.TimeoutMs.value_or(-1)));
  add(call.RateLimit.has_value(), "rate=" + QString::number(call.RateLimit.value_or(-1)));
  add(call.Connections.has_value(), "x=" + QString::number(call.Connections.value_or(-1)));
  add(call.Concurrent != 1, "j=" + QString::number(call.Concurrent));
  add(call.Quiet, "q");
  add(call.Verbose, "v");
  add(!call.CaCertificate.isEmpty(), "ca=" + call.CaCertificate);
  add(call.NoCheckCertificate, "nocheck");
  return text.toStdString();
}

// Whole words first (ours, then Qt's), only then letters; a letter that takes a value takes the
// rest of its word or the next argument; a long option's value follows "=" or comes next.
TEST(CommandLineCall, ParsesOptions) {
  struct TCase {
    QStringList Arguments;
    std::string Call;
  };
  const TCase cases[] = {
      {{}, "window"},
      {{"L", "L2"}, "window links=L,L2"},
      {{"-platform", "offscreen", "--style", "fusion", "-reverse", "L"}, "window links=L"},
      {{"-platform=xcb", "-title", "Okno", "-visual", "v", "L"}, "window links=L"},
      {{"--", "-x", "--cli"}, "window links=-x,--cli"},
      {{"--cli", "L", "-"}, "cli links=L,-"},
      {{"-i", "lista.txt"}, "cli lists=lista.txt"},
      {{"-i-", "-ia", "--input-file=b"}, "cli lists=-,a,b"},
      {{"-P", "x y", "L"}, "cli links=L P=x y"},
      {{"--directory-prefix", "d"}, "cli P=d"},
      {{"-q", "L"}, "cli links=L q"},
      {{"--cli", "--", "-q"}, "cli links=-q"},
      {{"--ca-certificate=a=b.pem", "--no-check-certificate"}, "cli ca=a=b.pem nocheck"},
      {{"--ca-certificate", "c d.pem"}, "cli ca=c d.pem"},
      {{"-O", "plik.mp3", "L"}, "cli links=L O=plik.mp3"},
      {{"--output-document=-"}, "cli O=-"},
      {{"-Oplik", "-c", "--continue"}, "cli O=plik c"},
      {{"-qc", "L"}, "cli links=L c q"},
      {{"-qO", "plik"}, "cli O=plik q"},
      {{"-qi", "lista.txt"}, "cli lists=lista.txt q"},
      {{"-nc"}, "cli nc"},
      {{"-qnc", "L"}, "cli links=L nc q"},
      {{"-ncq"}, "cli nc q"},
      {{"--no-clobber"}, "cli nc"},
      {{"-t", "3"}, "cli t=3"},
      {{"-t3"}, "cli t=3"},
      {{"--tries=0"}, "cli t=0"},
      {{"-t", "inf"}, "cli t=0"},
      {{"-T", "2.5"}, "cli T=2500"},
      {{"--timeout", "0.0001"}, "cli T=1"},
      {{"-T", "0"}, "cli T=-1"},
      {{"-T0.0"}, "cli T=-1"},
      {{"--limit-rate", "1.5M"}, "cli rate=1572864"},
      {{"--limit-rate=20k"}, "cli rate=20480"},
      {{"--limit-rate", "500"}, "cli rate=500"},
      {{"--limit-rate", "2g"}, "cli rate=2147483648"},
      {{"--limit-rate=0.5G"}, "cli rate=536870912"},
      {{"--limit-rate", "0"}, "cli rate=0"},
      {{"--limit-rate", "0k"}, "cli rate=0"},
      {{"-x", "16"}, "cli x=16"},
      {{"-j3", "L"}, "cli links=L j=3"},
      {{"--max-concurrent-downloads=16"}, "cli j=16"},
      {{"-qx1"}, "cli x=1 q"},
      {{"--connections=4"}, "cli x=4"},
      {{"-q", "-v"}, "cli v"},
      {{"-v", "-q"}, "cli q"},
      {{"-qv"}, "cli v"},
      {{"--cli", "--version"}, "version"},
      {{"-qh", "--bad"}, "help q"},
      {{"--bad", "--version"}, "wrong"},
      {{"--install-browser-host"}, "install-browser-host"},
      {{"-q", "--install-browser-host", "LINK"}, "install-browser-host q"},
      {{"-P"}, "wrong"},
      {{"-platform"}, "wrong"},
      {{"--ca-certificate"}, "wrong"},
      {{"--ca-certificates", "x"}, "wrong"},
      {{"-qz"}, "wrong"},
      {{"-nc3"}, "wrong"},
      {{"-qn"}, "wrong"},
      {{"--quiet=1"}, "wrong"},
      {{"-O", ""}, "wrong"},
      {{"-qO"}, "wrong"},
      {{"-t", "x"}, "wrong"},
      {{"-t", "-1"}, "wrong"},
      {{"-t", "1.5"}, "wrong"},
      {{"-T", "-1"}, "wrong"},
      {{"-T", "1e3"}, "wrong"},
      {{"--limit-rate", "0.0001"}, "wrong"},
      {{"--limit-rate", "-5k"}, "wrong"},
      {{"--limit-rate", "k"}, "wrong"},
      {{"--limit-rate", "5t"}, "wrong"},
      {{"-x", "0"}, "wrong"},
      {{"-x", "17"}, "wrong"},
      {{"-j", "0"}, "wrong"},
      {{"-j", "17"}, "wrong"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    const TCommandLineCall call = ParseCall(c.Arguments);
    EXPECT_EQ(Described(call), c.Call);
    EXPECT_EQ(call.Fault.isEmpty(), call.Mode != TCommandLineCall::cmWrong);
  }
  // A fault names the word it was found in.
  EXPECT_TRUE(ParseCall({"-qz"}).Fault.contains("-qz"));
  EXPECT_TRUE(ParseCall({"-t", "x"}).Fault.contains("-t"));
}

// The options set the run's settings; the settings of options not given stay as they were.
TEST(CommandLineCall, OptionsSetTheRunSettings) {
  struct TCase {
    int Tries;
    std::vector<int> Delays;
  };
  const TCase cases[] = {
      {1, {}}, {2, {1000}}, {4, {1000, 2000, 4000}}, {6, {1000, 2000, 4000, 4000, 4000}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tries);
    TSettings settings;
    settings.Run.RetryForever = true;
    ApplyRunOptions(ParseCall({"-t", QString::number(c.Tries)}), settings);
    EXPECT_EQ(settings.Run.RetryDelaysMs, c.Delays);
    EXPECT_FALSE(settings.Run.RetryForever);
  }
  TSettings settings;
  settings.Run.RetryDelaysMs = {5};
  settings.Run.TimeoutMs = 7;
  ApplyRunOptions(ParseCall({"-t0", "-O", "a b.mp3", "-nc", "-c", "--limit-rate=2k", "-x", "2"}),
                  settings);
  EXPECT_TRUE(settings.Run.RetryForever);
  EXPECT_EQ(settings.Run.RetryDelaysMs, (std::vector<int>{1000, 2000, 4000}));
  EXPECT_EQ(settings.Run.TimeoutMs, 7);
  EXPECT_EQ(settings.Run.RateLimit, 2048);
  EXPECT_EQ(settings.Run.Connections, 2);
  EXPECT_TRUE(settings.Run.NoClobber);
  EXPECT_TRUE(settings.Run.Continue);
  EXPECT_EQ(settings.OutputPath, "a b.mp3");
  ApplyRunOptions(ParseCall({"-T", "1.5"}), settings);
  EXPECT_EQ(settings.Run.TimeoutMs, 1500);
  EXPECT_EQ(settings.Run.RateLimit, 2048);
  // 0 lifts the bound and the limit, as a negative wait and a rate of 0 do in the settings.
  ApplyRunOptions(ParseCall({"-T", "0", "--limit-rate", "0"}), settings);
  EXPECT_EQ(settings.Run.TimeoutMs, -1);
  EXPECT_EQ(settings.Run.RateLimit, 0);
}

// "-i" takes links from a file and from standard input (blank lines and "#" lines skipped),
// after the links of the command line; "-P" saves into its folder, created when missing.
TEST_F(CommandLineTest, ListsAndFolder) {
  QFile list(WorkDir.filePath(QStringLiteral("lista.txt")));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write(("# album\n\n  " + Link("audio", "song", "Z_pliku") + "  \n").toUtf8());
  list.close();
  const QByteArray input = (Link("audio", "nolength-a", "Z_wejscia") + "\n#\n").toUtf8();
  const int code =
      Run({QStringLiteral("-i"), list.fileName(), QStringLiteral("-i-"), QStringLiteral("-P"),
           QStringLiteral("a/b"), Link("film", "chunked-a", "Z_argumentu")},
          input);
  EXPECT_EQ(code, ceAllArrived) << Printed;
  const QString folder = WorkDir.filePath(QStringLiteral("a/b/"));
  EXPECT_EQ(FileContent(folder + "Z pliku.mp3"), Generated("song", 300000));
  EXPECT_EQ(FileContent(folder + "Z wejscia.mp3"), Generated("nolength-a", 100000));
  EXPECT_EQ(FileContent(folder + "Z argumentu.mp3"), Generated("chunked-a", 200000));
  EXPECT_FALSE(QFileInfo::exists(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))));
  // In turn: the command line's link first, then the lists in their order.
  const std::size_t argument = Printed.find("Z_argumentu");
  const std::size_t fromFile = Printed.find("Z_pliku");
  const std::size_t fromInput = Printed.find("Z_wejscia");
  EXPECT_LT(argument, fromFile);
  EXPECT_LT(fromFile, fromInput);
  EXPECT_NE(fromInput, std::string::npos);

  EXPECT_EQ(Run({QStringLiteral("-i"), QStringLiteral("brak.txt")}), ceGenericFailure);
  EXPECT_EQ(Run({QStringLiteral("-i"), QStringLiteral("-")}, "# nic\n"), ceGenericFailure);
}

// A line of a list longer than a link may be is no link, even when a link begins it; a long
// comment stays a comment.
TEST_F(CommandLineTest, OverlongListLinesAreNoLinks) {
  const QString padding(20000, QLatin1Char('a'));
  const QByteArray list = (Link("audio", "song", "Dlugi") + padding + "\n#" + padding + "\n" +
                           Link("audio", "song", "Krotki") + "\n")
                              .toUtf8();
  EXPECT_EQ(Run({QStringLiteral("-i-")}, list), ceGenericFailure) << Printed;
  std::size_t refusals = 0;
  // The summary at the end names the refused line once more.
  const std::string before = Printed.substr(0, Printed.find("Pobrano:"));
  for (std::size_t at = 0;
       (at = before.find("Nie rozpoznano linku do pliku.", at)) != std::string::npos; ++at)
    ++refusals;
  EXPECT_EQ(refusals, 1u) << Printed;
  EXPECT_EQ(QDir(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))).entryList(QDir::Files),
            QStringList{QStringLiteral("Krotki.mp3")});
}

// "-q" prints the failures only, each with its link; the exit code stays.
TEST_F(CommandLineTest, QuietPrintsOnlyFailures) {
  EXPECT_EQ(Run({QStringLiteral("-q"), Link("audio", "song", "Cicho"),
                 Link("audio", "page404-a", "Brak")}),
            ceServerError);
  EXPECT_EQ(
      Printed,
      (Link("audio", "page404-a", "Brak") + ": Nie ma strony pliku (kod 404).\n").toStdString());
  EXPECT_TRUE(QFileInfo::exists(Downloaded("Cicho.mp3")));
}

// Ctrl+C ends the run as closing the window does: the unfinished file stays for the next run,
// which continues it, and the links after it are not started.
TEST_F(CommandLineTest, InterruptAbortsCleanly) {
  QTimer::singleShot(0, [this] {
    const QString part = Downloaded("Wolny.mp3.part");
    QTimer* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, part] {
      if (QFileInfo(part).size() > 0) {
        ::raise(SIGINT);
        poll->deleteLater();
        poll->stop();
      }
    });
    poll->start(5);
  });
  const int code = Run(
      {QStringLiteral("--cli"), Link("audio", "slow-a", "Wolny"), Link("audio", "song", "Potem")});
  EXPECT_EQ(code, ceInterrupted) << Printed;
  EXPECT_GT(QFileInfo(Downloaded("Wolny.mp3.part")).size(), 0);
  EXPECT_FALSE(QFileInfo::exists(Downloaded("Wolny.mp3")));
  EXPECT_FALSE(QFileInfo::exists(Downloaded("Potem.mp3")));
  EXPECT_EQ(Run({QStringLiteral("--cli"), Link("audio", "slow-a", "Wolny")}), ceAllArrived);
  EXPECT_EQ(FileContent(Downloaded("Wolny.mp3")), Generated("slow-a", 3000000));
  EXPECT_FALSE(QFileInfo::exists(Downloaded("Wolny.mp3.part")));
}

// Every writer locks its ".part" and the file is never touched by another run: the same link's
// writer ends the second run at once; a writer of anything else sends it to the next name.
TEST_F(CommandLineTest, FileHeldByAnotherWriterIsLeftAlone) {
  ASSERT_TRUE(QDir(WorkDir.path()).mkpath(QStringLiteral("Pobrane Pliki")));
  for (const bool sameLink : {true, false}) {
    SCOPED_TRACE(sameLink ? "same link" : "unknown writer");
    const QString title = sameLink ? QStringLiteral("Zajety") : QStringLiteral("Cudzy");
    const std::string part = Downloaded(title + ".mp3.part").toStdString();
    if (sameLink) {
      QFile info(Downloaded("." + title + ".mp3.part.info"));
      ASSERT_TRUE(info.open(QIODevice::WriteOnly));
      info.write("KovaroDL part 1\nkey=song\nsize=300000\nvalidator=\n");
    }
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "cudze", 5), 5);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const int code = Run({QStringLiteral("--cli"), Link("audio", "song", title)});
    ::close(fd);
    EXPECT_EQ(FileContent(QString::fromStdString(part)), QByteArray("cudze"));
    EXPECT_FALSE(QFileInfo::exists(Downloaded(title + ".mp3")));
    if (sameLink) {
      EXPECT_EQ(code, ceFileError);
      EXPECT_NE(Printed.find(OutcomeText({TOutcomeKind::okAlreadyDownloading})), std::string::npos)
          << Printed;
      EXPECT_FALSE(QFileInfo::exists(Downloaded(title + " (2).mp3")));
    } else {
      EXPECT_EQ(code, ceAllArrived);
      EXPECT_NE(Printed.find("Zapisano jako: Cudzy (2).mp3"), std::string::npos) << Printed;
      EXPECT_EQ(FileContent(Downloaded(title + " (2).mp3")), Generated("song", 300000));
    }
  }
}

// "-O" saves the one file at the path given, relative to the current directory and not to the
// download folder, in place of what stands there; with more than one link it is a wrong call.
TEST_F(CommandLineTest, OutputDocumentNamesTheFile) {
  QFile earlier(WorkDir.filePath(QStringLiteral("stary.mp3")));
  ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
  earlier.write("stare");
  earlier.close();
  EXPECT_EQ(
      Run({QStringLiteral("-O"), QStringLiteral("stary.mp3"), Link("audio", "song", "Tytul")}),
      ceAllArrived)
      << Printed;
  EXPECT_EQ(FileContent(earlier.fileName()), Generated("song", 300000));
  ASSERT_TRUE(QDir(WorkDir.path()).mkpath(QStringLiteral("pod")));
  EXPECT_EQ(Run({QStringLiteral("-qOpod/nowy.mp3"), QStringLiteral("-P"), QStringLiteral("inny"),
                 Link("film", "chunked-a", "Film")}),
            ceAllArrived)
      << Printed;
  EXPECT_EQ(FileContent(WorkDir.filePath(QStringLiteral("pod/nowy.mp3"))),
            Generated("chunked-a", 200000));
  EXPECT_TRUE(QDir(WorkDir.filePath(QStringLiteral("inny"))).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))));

  EXPECT_EQ(Run({QStringLiteral("-O"), QStringLiteral("dwa.mp3"), Link("audio", "song", "A"),
                 Link("audio", "song", "B")}),
            ceUsage);
  EXPECT_NE(Printed.find("-O"), std::string::npos) << Printed;
  EXPECT_FALSE(QFileInfo::exists(WorkDir.filePath(QStringLiteral("dwa.mp3"))));
  EXPECT_FALSE(QFileInfo::exists(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))));
}

// "-O -": the file's bytes, and nothing else, on the real program's standard output.
TEST_F(CommandLineTest, OutputDocumentToStandardOutput) {
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QString::number(Port));
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(WorkDir.path());
  program.start(QStringLiteral(KOVARODL_SIM_EXE),
                {QStringLiteral("-vO"), QStringLiteral("-"), Link("audio", "song", "Potok")});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), ceAllArrived) << program.readAllStandardError().constData();
  EXPECT_TRUE(program.readAllStandardOutput() == Generated("song", 300000));
  EXPECT_NE(program.readAllStandardError().indexOf("> GET "), -1);
  EXPECT_FALSE(QFileInfo::exists(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))));
}

// "-O -" into a pipe whose reader is gone (as "| head -c 100" leaves it): the program says, in
// the user's language, that the output was closed, leaves nothing on disk and ends with 3.
TEST_F(CommandLineTest, OutputDocumentToAClosedPipe) {
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QString::number(Port));
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
  env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(WorkDir.path());
  // Run in the child between fork and exec: async-signal-safe calls only.
  program.setChildProcessModifier([] {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(125);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
  });
  program.start(QStringLiteral(KOVARODL_SIM_EXE),
                {QStringLiteral("-O"), QStringLiteral("-"), Link("audio", "song", "Potok")});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QByteArray messages = program.readAllStandardError();
  EXPECT_EQ(program.exitCode(), ceFileError) << messages.constData();
  EXPECT_NE(messages.indexOf("the output was closed"), -1) << messages.constData();
  EXPECT_FALSE(QFileInfo::exists(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))));
}

// "-O" onto what stands at the path: a device or a FIFO is written into as the standard output
// is and stays what it was; a link is followed to its target and stays a link; a folder with its
// slash takes the file under its title; a folder without it is refused and left as it was.
TEST_F(CommandLineTest, OutputDocumentTakesThePathForWhatItIs) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QString fifo = WorkDir.filePath(QStringLiteral("potok"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString target = elsewhere.filePath(QStringLiteral("cel.mp3"));
  QFile stale(target);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("stary");
  stale.close();
  const QString link = WorkDir.filePath(QStringLiteral("skrot.mp3"));
  ASSERT_TRUE(QFile::link(target, link));
  ASSERT_TRUE(QDir(WorkDir.path()).mkpath(QStringLiteral("folder/w")));
  // A pipe named through /proc, as "-O >(command)" names one.
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const QString pipe = QStringLiteral("/proc/self/fd/%1").arg(pipeEnds[1]);
  const QByteArray song = Generated("song", 300000);
  struct TCase {
    QString Path;
    int Code;
    // What the path is afterwards, and where the file's bytes are to be found.
    std::function<void()> Check;
  };
  const TCase cases[] = {
      {QStringLiteral("/dev/null"), ceAllArrived,
       [] {
         struct stat st {};
         ASSERT_EQ(::stat("/dev/null", &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/dev/null.part")));
       }},
      {fifo, ceAllArrived,
       [&] {
         struct stat st {};
         ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
      {pipe, ceAllArrived, [] {}},
      {QStringLiteral("skrot.mp3"), ceAllArrived,
       [&] {
         EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
         EXPECT_EQ(FileContent(target), song);
         EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
                   QStringList{QStringLiteral("cel.mp3")});
       }},
      {QStringLiteral("folder/"), ceAllArrived,
       [&] { EXPECT_EQ(FileContent(WorkDir.filePath(QStringLiteral("folder/Tytul.mp3"))), song); }},
      {QStringLiteral("folder"), ceFileError,
       [&] {
         EXPECT_NE(Printed.find("Podana ścieżka jest folderem: folder"), std::string::npos)
             << Printed;
         EXPECT_EQ(QDir(WorkDir.filePath(QStringLiteral("folder")))
                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                   (QStringList{QStringLiteral("Tytul.mp3"), QStringLiteral("w")}));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    // The reader takes what comes until the writers close, within a deadline.
    QByteArray read;
    std::thread reader;
    if (c.Path == fifo || c.Path == pipe) {
      const int fd = c.Path == pipe
                         ? pipeEnds[0]
                         : ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      reader = std::thread([fd, &read] {
        const QDeadlineTimer deadline(60000);
        char buffer[65536];
        for (pollfd wait{fd, POLLIN, 0}; !deadline.hasExpired();) {
          if (::poll(&wait, 1, 100) <= 0) continue;
          const ssize_t n = ::read(fd, buffer, sizeof buffer);
          if (n <= 0) break;
          read.append(buffer, n);
        }
        ::close(fd);
      });
    }
    EXPECT_EQ(Run({QStringLiteral("-O"), c.Path, Link("audio", "song", "Tytul")}), c.Code)
        << Printed;
    if (c.Path == pipe) ::close(pipeEnds[1]);
    if (reader.joinable()) {
      reader.join();
      EXPECT_TRUE(read == song) << read.size();
    }
    c.Check();
    EXPECT_FALSE(QFileInfo::exists(Downloaded(QString())));
  }
}

// "-nc" leaves a taken name alone: the run ends with its text, which is no failure, even to -q.
TEST_F(CommandLineTest, NoClobberLeavesTakenNamesAlone) {
  ASSERT_TRUE(QDir(WorkDir.path()).mkpath(QStringLiteral("Pobrane Pliki")));
  QFile taken(Downloaded(QStringLiteral("Zajety.mp3")));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.write("stare");
  taken.close();
  EXPECT_EQ(Run({QStringLiteral("-nc"), Link("audio", "song", "Zajety")}), ceAllArrived) << Printed;
  EXPECT_NE(Printed.find("Plik już jest: Zajety.mp3"), std::string::npos) << Printed;
  EXPECT_EQ(
      Run({QStringLiteral("-q"), QStringLiteral("--no-clobber"), Link("audio", "song", "Zajety")}),
      ceAllArrived);
  EXPECT_EQ(Printed, "");
  EXPECT_EQ(FileContent(taken.fileName()), QByteArray("stare"));
  EXPECT_EQ(QDir(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))).entryList(QDir::Files),
            QStringList{QStringLiteral("Zajety.mp3")});
}

// "-c" asks only for what lies past the end of the file the link's name leads to: a whole file
// (the server has nothing past it, or announces that very length) is said to be whole and left
// as it is; any other file stays too, and the download takes the next free name.
TEST_F(CommandLineTest, ContinueLeavesAWholeFileAlone) {
  ASSERT_TRUE(QDir(WorkDir.path()).mkpath(QStringLiteral("Pobrane Pliki")));
  struct TCase {
    const char* Key;
    QByteArray Kept;
    bool Whole;
  };
  const QByteArray song = Generated("song", 300000);
  const TCase cases[] = {
      {"song", song, true},
      // A server that serves no ranges announces the whole file's length.
      {"cut-a", Generated("cut-a", 300000), true},
      {"song", song.left(1000), false},
      {"song", song + "x", false},
  };
  int number = 0;
  for (const TCase& c : cases) {
    const QString title = QStringLiteral("Plik%1").arg(++number);
    SCOPED_TRACE(title.toStdString());
    QFile kept(Downloaded(title + ".mp3"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write(c.Kept);
    kept.close();
    const std::size_t requests = Sim->FileRangeHeaders(c.Key).size();
    EXPECT_EQ(Run({QStringLiteral("-c"), Link("audio", c.Key, title)}), ceAllArrived) << Printed;
    const std::vector<std::string> ranges = Sim->FileRangeHeaders(c.Key);
    ASSERT_GT(ranges.size(), requests);
    EXPECT_EQ(ranges[requests], "bytes=" + std::to_string(c.Kept.size()) + "-");
    EXPECT_EQ(FileContent(kept.fileName()), c.Kept);
    const QString next = Downloaded(title + " (2).mp3");
    if (c.Whole) {
      EXPECT_NE(Printed.find(OutcomeText(
                    {TOutcomeKind::okAlreadyComplete, 0, (title + ".mp3").toStdString()})),
                std::string::npos)
          << Printed;
      EXPECT_EQ(ranges.size(), requests + 1);
      EXPECT_FALSE(QFileInfo::exists(next));
    } else {
      EXPECT_EQ(FileContent(next), song);
    }
  }
  // Without "-c" a whole file is never asked about, and never replaced.
  EXPECT_EQ(Run({Link("audio", "song", "Plik1")}), ceAllArrived) << Printed;
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("Plik1 (2).mp3"))), song);
}

// "-v" shows every head that went out and came back, the session cookie masked both ways.
TEST_F(CommandLineTest, VerboseShowsHeadsWithTheCookieMasked) {
  EXPECT_EQ(Run({QStringLiteral("-qv"), Link("audio", "song", "Naglowki")}), ceAllArrived)
      << Printed;
  for (const char* line :
       {"> GET /audio/song/Naglowki HTTP/1.1\n", "< HTTP/1.0 200 OK\n", "< Set-Cookie: ***\n",
        "> Cookie: ***\n", "> User-Agent: ", "Pobieranie zakończone sukcesem!"})
    EXPECT_NE(Printed.find(line), std::string::npos) << line << "\n" << Printed;
  EXPECT_EQ(Printed.find("sesja="), std::string::npos) << Printed;
  EXPECT_EQ(Printed.find('\r'), std::string::npos);
  EXPECT_EQ(FileContent(Downloaded("Naglowki.mp3")), Generated("song", 300000));
}

// After a list one line sums it up, with the language's plural forms; one link alone has none.
// The counts, then each link that failed with why, one a line (the window's queue is no help to a
// script that reads the end of its output).
TEST_F(CommandLineTest, SummaryAfterAList) {
  struct TCase {
    const char* Language;
    int Files;
    const char* Counted;
    const char* Rest;
    const char* Missing;
    const char* Unknown;
  };
  const TCase cases[] = {
      {"pl", 1, "Pobrano: 1 plik, ", " w \\d+[.,]\\d s \\(\\d+[.,]\\d\\d MB/s\\); niepowodzenia: 2",
       "Nie pobrano %1: Nie ma strony pliku (kod 404).",
       "Nie pobrano nie-link: Nie rozpoznano linku do pliku."},
      {"pl", 2, "Pobrano: 2 pliki, ", " w ", "Nie pobrano %1: Nie ma strony pliku (kod 404).",
       "Nie pobrano nie-link: Nie rozpoznano linku do pliku."},
      {"pl", 5, "Pobrano: 5 plików, ", " w ", "Nie pobrano %1: Nie ma strony pliku (kod 404).",
       "Nie pobrano nie-link: Nie rozpoznano linku do pliku."},
      {"en", 1, "Downloaded: 1 file, ", " in \\d+[.,]\\d s \\(\\d+[.,]\\d\\d MB/s\\); failures: 2",
       "Not downloaded %1: The file page does not exist (code 404).",
       "Not downloaded nie-link: Not a recognised file link."},
      {"en", 2, "Downloaded: 2 files, ", " in ",
       "Not downloaded %1: The file page does not exist (code 404).",
       "Not downloaded nie-link: Not a recognised file link."},
  };
  const QString missing = Link("audio", "page404-a", "Brak");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Language) + " " + std::to_string(c.Files));
    InstallTranslations(QLatin1String(c.Language));
    QStringList arguments{QStringLiteral("--cli"), missing};
    for (int i = 0; i < c.Files; ++i)
      arguments << Link("audio", "song", "Lista" + QString::number(i));
    arguments << QStringLiteral("nie-link");
    EXPECT_EQ(Run(arguments), ceServerError);
    const QStringList lines = QString::fromStdString(Printed).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4) << Printed;
    // The counts, each failure in the list's order, and the end of the output.
    const QString counts = lines[lines.size() - 4];
    const QString bytes = QString::fromStdString(SizeText(std::int64_t{300000} * c.Files));
    EXPECT_TRUE(counts.contains(QRegularExpression(
        "^" + QRegularExpression::escape(c.Counted + bytes) + QString::fromLatin1(c.Rest))))
        << Printed;
    EXPECT_EQ(lines[lines.size() - 3], QString::fromUtf8(c.Missing).arg(missing));
    EXPECT_EQ(lines[lines.size() - 2], QString::fromUtf8(c.Unknown));
    EXPECT_EQ(lines.last(), QString());
  }
  InstallTranslations(QStringLiteral("pl"));
  EXPECT_EQ(Run({QStringLiteral("--cli"), Link("audio", "song", "Sam")}), ceAllArrived);
  EXPECT_EQ(Printed.find("Pobrano:"), std::string::npos) << Printed;
  EXPECT_EQ(Run({QStringLiteral("-i-")}, (Link("audio", "song", "Sam") + "\n").toUtf8()),
            ceAllArrived);
  EXPECT_NE(Printed.find("Pobrano: 1 plik, "), std::string::npos) << Printed;
}

// The terminal's line fits any width: the name gives way in its middle, then the bar goes.
TEST(ProgressLine, FitsTheTerminal) {
  const QString name = QStringLiteral("Bardzo dluga nazwa pliku z albumu koncertowego.mp3");
  struct TCase {
    int Columns;
    int Percent;
    const char* Starts;
    bool Bar;
  };
  const TCase cases[] = {
      {200, 45, "Bardzo dluga nazwa pliku z albumu koncertowego.mp3  45% [", true},
      {80, 45, "Bardzo dluga …ertowego.mp3  45% [", true},
      {80, -1, "Bardzo dluga …ertowego.mp3 [", true},
      {40, 100, "Bardzo…o.mp3 100% 1,5 MB", false},
      {12, 7, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Columns);
    const QString line = ProgressLine({name, c.Percent, QStringLiteral("1,5 MB"),
                                       QStringLiteral("120 KB/s"), QStringLiteral("3 s")},
                                      c.Columns, 7);
    EXPECT_LE(line.size(), c.Columns - 1) << line.toStdString();
    EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.Starts))) << line.toStdString();
    EXPECT_EQ(line.contains(QLatin1Char('[')), c.Bar) << line.toStdString();
    if (c.Bar) {
      EXPECT_TRUE(line.endsWith(QStringLiteral("] 1,5 MB  120 KB/s  3 s"))) << line.toStdString();
      EXPECT_TRUE(line.contains(c.Percent < 0 ? QStringLiteral("<=>") : QStringLiteral("=>")));
    }
  }
}

// The environment of a real program started without any display.
QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  return env;
}

// The real program: the help, the version and a wrong call need no display and start nothing.
TEST(CommandLineProgram, HelpVersionAndWrongCallsWithoutDisplay) {
  QProcess program;
  program.setProcessEnvironment(WithoutDisplay());
  program.start(QStringLiteral(KOVARODL_EXE), {QStringLiteral("--help")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 0);
  const QString help = QString::fromUtf8(program.readAllStandardOutput());
  for (const char* code : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  7 ", "  8 ", "  130 "}) {
    EXPECT_TRUE(help.contains(QLatin1String(code))) << code;
  }
  // Every name of the table of options, each at the start of its entry or after another name.
  for (const QString& name : OptionNames()) {
    EXPECT_TRUE(help.contains(
        QRegularExpression("\n  (-\\S+, )?" + QRegularExpression::escape(name) + "[ ,\n]")))
        << name.toStdString();
  }

  program.start(QStringLiteral(KOVARODL_EXE), {QStringLiteral("--version")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(program.readAllStandardOutput(), QByteArray("KovaroDL 1.0.0\n"));

  program.start(QStringLiteral(KOVARODL_EXE), {QStringLiteral("--wersja")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 2);
  const QByteArray fault = program.readAllStandardError();
  EXPECT_EQ(fault.count('\n'), 1) << fault.constData();
  EXPECT_TRUE(fault.contains("--wersja") && fault.contains("--help")) << fault.constData();

  program.start(QStringLiteral(KOVARODL_EXE), {QStringLiteral("--cli")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 2);

  // The window cannot open: one line that points to the command line, no abort.
  QTemporaryDir runtime;
  QProcessEnvironment env = WithoutDisplay();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(KOVARODL_EXE),
                {QStringLiteral("http://user1.kovaro.example/audio/K1/Piosenka")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), ceGenericFailure);
  const QByteArray noDisplay = program.readAllStandardError();
  EXPECT_EQ(noDisplay.count('\n'), 1) << noDisplay.constData();
  EXPECT_TRUE(noDisplay.contains("--cli")) << noDisplay.constData();
}

// The real program started with its standard descriptors closed, or with the reader of its
// messages gone (a pipe into "head -c1"): it downloads all the same, and its exit code tells how.
TEST_F(CommandLineTest, ClosedStandardDescriptorsAndBrokenPipe) {
  QProcessEnvironment env = WithoutDisplay();
  env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QString::number(Port));
  // Run in the child between fork and exec: async-signal-safe calls only.
  const std::function<void()> closeAll = [] {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
  };
  const std::function<void()> readerGone = [] {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(125);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
  };
  struct TCase {
    const char* Name;
    std::function<void()> Modifier;
    QString Key;
    int Code;
  };
  const TCase cases[] = {
      {"closed", closeAll, QStringLiteral("song"), ceAllArrived},
      {"closed, failed", closeAll, QStringLiteral("page404-a"), ceServerError},
      {"reader gone", readerGone, QStringLiteral("song"), ceAllArrived},
      {"reader gone, failed", readerGone, QStringLiteral("page404-a"), ceServerError},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString number = QString::number(&c - cases);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(WorkDir.path());
    program.setChildProcessModifier(c.Modifier);
    program.start(QStringLiteral(KOVARODL_SIM_EXE),
                  {QStringLiteral("--cli"), Link("audio", c.Key, "Deskryptory_" + number)});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.Code);
    const QString saved = Downloaded("Deskryptory " + number + ".mp3");
    if (c.Code == ceAllArrived) {
      EXPECT_EQ(FileContent(saved), Generated("song", 300000));
    } else {
      EXPECT_FALSE(QFileInfo::exists(saved));
    }
  }
}

// The real program's progress: on a terminal one line with the file's name and a bar, redrawn
// in place and cleared before the next text; in a pipe plain lines only.
TEST_F(CommandLineTest, ProgressOnATerminalAndInAPipe) {
  // Large enough to arrive in several reads, so the line is drawn before the body ends.
  const QString link = Link("audio", "big", "Terminal");
  QProcessEnvironment env = WithoutDisplay();
  env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QString::number(Port));

  QProcess terminal;
  terminal.setProcessEnvironment(env);
  terminal.setWorkingDirectory(WorkDir.path());
  terminal.start(QStringLiteral("script"),
                 {QStringLiteral("-qfec"),
                  QStringLiteral("'%1' --cli '%2'").arg(QStringLiteral(KOVARODL_SIM_EXE), link),
                  QStringLiteral("/dev/null")});
  ASSERT_TRUE(terminal.waitForFinished(60000));
  EXPECT_EQ(terminal.exitCode(), 0);
  const std::string shown = terminal.readAllStandardOutput().toStdString();
  EXPECT_NE(shown.find("\rTerminal.mp3 100% [==="), std::string::npos) << shown;
  EXPECT_NE(shown.find("\x1b[K"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[K" + OutcomeText({TOutcomeKind::okSuccess})), std::string::npos)
      << shown;
  EXPECT_EQ(FileContent(Downloaded("Terminal.mp3")), Generated("big", 4000000));

  // The link comes on standard input this time.
  QProcess pipe;
  pipe.setProcessEnvironment(env);
  pipe.setWorkingDirectory(WorkDir.path());
  pipe.start(QStringLiteral(KOVARODL_SIM_EXE), {QStringLiteral("-i"), QStringLiteral("-")});
  pipe.write((Link("audio", "song", "Potok") + "\n").toUtf8());
  pipe.closeWriteChannel();
  ASSERT_TRUE(pipe.waitForFinished(60000));
  EXPECT_EQ(pipe.exitCode(), 0);
  const std::string plain = pipe.readAllStandardError().toStdString();
  EXPECT_EQ(plain.find('\r'), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find(" | "), std::string::npos) << plain;
  EXPECT_NE(plain.find(OutcomeText({TOutcomeKind::okSuccess})), std::string::npos) << plain;
  EXPECT_EQ(FileContent(Downloaded("Potok.mp3")), Generated("song", 300000));
  // The last progress line shows the whole file, and all of it in per cent.
  QString lastProgress;
  for (const QString& line : QString::fromStdString(plain).split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("  "))) lastProgress = line;
  }
  EXPECT_TRUE(lastProgress.contains(
      QRegularExpression(QStringLiteral("^  0[.,]293 MB .+ 0[.,]293 MB \\| 100 %"))))
      << lastProgress.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
