// The front end without a window, against the service simulator in-process.
#include "shell/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>

#include "tests/support/sim_downloads.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/run_outcome.h"

using kovaro::sim::TServiceSim;
using sim_downloads::FileContent;
using sim_downloads::Generated;

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Sim = new TServiceSim(kovaro::sim::TSimOptions{16384, 15});
    Sim->AddGenerated("song", 300000);
    Sim->AddGenerated("chunked-a", 200000);
    Sim->AddGenerated("nolength-a", 100000);
    Sim->AddGenerated("cut-a", 300000);
    Sim->AddGenerated("slow-a", 3000000);
    Port = Sim->Start(0);
  }
  static void TearDownTestSuite() {
    delete Sim;
    Sim = nullptr;
  }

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

  // Runs the command line in-process; returns its exit code and keeps what it printed.
  int Run(const QStringList& arguments) {
    std::FILE* messages = std::tmpfile();
    const int code = RunCommandLine(arguments, sim_downloads::Settings(Port), messages);
    std::rewind(messages);
    Printed.clear();
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, messages))
      Printed.append(buffer, n);
    std::fclose(messages);
    return code;
  }

  static TServiceSim* Sim;
  static std::uint16_t Port;
  QTemporaryDir WorkDir;
  std::string Printed;
};

TServiceSim* CommandLineTest::Sim = nullptr;
std::uint16_t CommandLineTest::Port = 0;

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

// A failure or a link that is not recognised does not stop the others, and the exit code tells.
TEST_F(CommandLineTest, FailuresCountButTheRestIsDownloaded) {
  const int code = Run({QStringLiteral("--cli"), QStringLiteral("http://example.org/nic"),
                        Link("audio", "cut-a", "Uciety"), Link("audio", "song", "Cala")});
  EXPECT_EQ(code, ceSomeFailed);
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
  EXPECT_FALSE(QFileInfo::exists(Downloaded("t.mp3")));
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

// Every writer locks its ".part": a second writer of the same file ends at once and touches
// nothing.
TEST_F(CommandLineTest, FileHeldByAnotherWriterIsLeftAlone) {
  ASSERT_TRUE(QDir(WorkDir.path()).mkpath(QStringLiteral("Pobrane Pliki")));
  const std::string part = Downloaded("Zajety.mp3.part").toStdString();
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "cudze", 5), 5);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const int code = Run({QStringLiteral("--cli"), Link("audio", "song", "Zajety")});
  ::close(fd);
  EXPECT_EQ(code, ceSomeFailed);
  EXPECT_NE(Printed.find(OutcomeText({TOutcomeKind::okAlreadyDownloading})), std::string::npos)
      << Printed;
  EXPECT_EQ(FileContent(QString::fromStdString(part)), QByteArray("cudze"));
  EXPECT_FALSE(QFileInfo::exists(Downloaded("Zajety.mp3")));
}

// The real program: no display is needed, and the help tells the exit codes.
TEST(CommandLineProgram, HelpTellsTheExitCodes) {
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(KOVARODL_EXE), {QStringLiteral("--help")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 0);
  const QString help = QString::fromUtf8(program.readAllStandardOutput());
  for (const char* code : {"  0 ", "  1 ", "  2 ", "  130 "}) {
    EXPECT_TRUE(help.contains(QLatin1String(code))) << code;
  }
  program.start(QStringLiteral(KOVARODL_EXE), {QStringLiteral("--cli")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 2);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
