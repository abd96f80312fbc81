// Downloads end to end through the real window (offscreen) against the service simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>

#include "shell/main_window.h"
#include "tests/support/sim_downloads.h"
#include "tests/support/window_controls.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/byte_ranges.h"
#include "transfer/run_outcome.h"

// Found by gtest beside the type, so a failed comparison shows the text.
void PrintTo(const TRunOutcome& outcome, std::ostream* out) {
  *out << OutcomeText(outcome) << " (kind " << static_cast<int>(outcome.Kind) << ", "
       << outcome.Detail << ")";
}
#include "transfer/part_file.h"
#include "transfer/status_texts.h"

using kovaro::sim::TServiceSim;
using sim_downloads::FileContent;
using sim_downloads::Generated;

namespace {

// Failures that may pass are tried again after short waits, and a stall is given up soon.
constexpr int RunTimeoutMs = 60000;
const TRunSettings FastRetries = [] {
  TRunSettings settings;
  settings.TimeoutMs = 1000;
  settings.RetryDelaysMs = {100, 100, 100};
  return settings;
}();

using enum TOutcomeKind;

QByteArray Sha256(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// A port on which nothing listens.
std::uint16_t DeadPort() {
  TServiceSim probe;
  const std::uint16_t port = probe.Start(0);
  probe.Stop();
  return port;
}

class DownloadWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Sim = std::make_unique<sim_downloads::TSimFixture>(
        std::initializer_list<std::pair<const char*, std::uint64_t>>{{"song", 300000},
                                                                     {"block", 65536},
                                                                     {"small", 3000},
                                                                     {"redirect-a", 300000},
                                                                     {"chunked-a", 300000},
                                                                     {"nolength-a", 300000},
                                                                     {"page301-a", 10},
                                                                     {"page404-a", 10},
                                                                     {"page500-a", 10},
                                                                     {"badxml-a", 10},
                                                                     {"noaddr-a", 10},
                                                                     {"file404-a", 10},
                                                                     {"redirect2-a", 300000},
                                                                     {"redirect11-a", 10},
                                                                     {"cut-a", 300000},
                                                                     {"stall-a", 300000},
                                                                     {"slow-a", 1200000},
                                                                     {"slow-p", 3000000},
                                                                     {"busyonce-a", 300000}});
    Port = Sim->Port();
  }
  static void TearDownTestSuite() { Sim.reset(); }

  void SetUp() override {
    ASSERT_NE(Port, 0);
    ASSERT_TRUE(WorkDir.isValid());
    ASSERT_TRUE(QDir::setCurrent(WorkDir.path()));
  }

  TMainForm& MakeForm(std::uint16_t port = Port, const TRunSettings& run = FastRetries) {
    return MakeForm(sim_downloads::Settings(port, run));
  }
  TMainForm& MakeForm(const TSettings& settings) {
    Form = std::make_unique<TMainForm>(settings);
    return *Form;
  }

  static QString Link(const QString& kind, const QString& key, const QString& title,
                      std::uint16_t port = Port) {
    return sim_downloads::Link(port, kind, key, title);
  }

  QString Downloaded(const QString& name) const {
    return WorkDir.filePath(QStringLiteral("Pobrane Pliki/") + name);
  }

  bool WaitForIdle() {
    return QTest::qWaitFor([&] { return !Form->Busy(); }, RunTimeoutMs);
  }
  // Idle with nothing left to start.
  bool WaitForQueueEnd() {
    return QTest::qWaitFor(
        [&] {
          return !Form->Busy() && !Form->Runner().ContinuePending() &&
                 Form->Queue().NextWaiting() < 0;
        },
        RunTimeoutMs);
  }

  // Starts a run as a user would and waits for its end; returns how it ended, after checking
  // that the status bar tells the outcome's text.
  TRunOutcome Run(const QString& link) {
    if (!Form) MakeForm();
    Control<QLineEdit>(Form, "KovaroUrlEdit")->setText(link);
    EXPECT_TRUE(Control<QPushButton>(Form, "DownloadBtn")->isEnabled()) << "link not recognised";
    Control<QPushButton>(Form, "DownloadBtn")->click();
    EXPECT_TRUE(Form->Busy()) << "no run started";
    // The run may outlive this call when it does not end in time.
    auto outcome = std::make_shared<TRunOutcome>(TRunOutcome{TOutcomeKind::okInternalError, -1});
    QObject::connect(
        &Form->Runner(), &TQueueRunner::RunEnded, Form.get(),
        [outcome](const TRunOutcome& end, const QString&) { *outcome = end; },
        Qt::SingleShotConnection);
    EXPECT_TRUE(WaitForIdle()) << "run did not end";
    EXPECT_EQ(Control<QStatusBar>(Form, "StatusBar1")->currentMessage().toStdString(),
              OutcomeText(*outcome));
    LastOutcome = *outcome;
    return *outcome;
  }

  // A file of the final name "t.mp3" from before, holding EarlierFile.
  bool PlantEarlierFile() const {
    QDir(WorkDir.path()).mkpath(QStringLiteral("Pobrane Pliki"));
    QFile earlier(Downloaded(QStringLiteral("t.mp3")));
    return earlier.open(QIODevice::WriteOnly) && earlier.write(EarlierFile) == EarlierFile.size();
  }
  inline static const QByteArray EarlierFile = QByteArrayLiteral("earlier file");

  QStringList PartsLeft() const {
    return QDir(WorkDir.filePath(QStringLiteral("Pobrane Pliki")))
        .entryList({QStringLiteral("*.part")}, QDir::Files);
  }

  // Idle again; a ".part" is left only where a later run can continue it. The bar is full after
  // a finished download, else it rests where the figures stopped.
  void ExpectIdle(bool partKept = false) {
    EXPECT_TRUE(Control<QPushButton>(Form, "DownloadBtn")->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(Form, "KovaroUrlEdit")->isReadOnly());
    EXPECT_FALSE(Control<QPushButton>(Form, "CancelBtn")->isVisible());
    const QProgressBar* bar = Control<QProgressBar>(Form, "DownloadPB");
    if (LastOutcome && LastOutcome->Kind == okSuccess) {
      EXPECT_GT(bar->maximum(), 0);
      EXPECT_EQ(bar->value(), bar->maximum());
    } else {
      const TProgressSnapshot figures = Form->Runner().Snapshot();
      EXPECT_EQ(bar->value(), figures.SizeKnown() ? figures.Position : 0);
    }
    EXPECT_EQ(Form->ApplicationTitle(), Form->BaseTitle());
    EXPECT_EQ(PartsLeft().size(), partKept ? 1 : 0) << PartsLeft().join(' ').toStdString();
  }

  static inline std::unique_ptr<sim_downloads::TSimFixture> Sim;
  static inline std::uint16_t Port = 0;
  QTemporaryDir WorkDir;
  std::unique_ptr<TMainForm> Form;
  // How the last run of Run() ended.
  std::optional<TRunOutcome> LastOutcome;
};

TEST_F(DownloadWindowTest, DownloadsWholeFilesOfEveryFraming) {
  struct Case {
    const char* kind;
    const char* key;
    QString title;
    QString name;
    std::size_t size;
  };
  const Case cases[] = {
      {"audio", "song", "moja_piosenka", "moja piosenka.mp3", 300000},
      {"film", "song", "Film", "Film.mp3", 300000},
      {"audio", "block", "b", "b.mp3", 65536},
      {"audio", "small", "s", "s.mp3", 3000},
      {"audio", "redirect-a", "r", "r.mp3", 300000},
      {"audio", "redirect2-a", "r2", "r2.mp3", 300000},
      {"audio", "chunked-a", "c", "c.mp3", 300000},
      {"film", "nolength-a", "n", "n.mp3", 300000},
      {"audio", "song", "x/", "song.mp3", 300000},
      // Shortened so that the ".part", its identity and a later " (N)" all fit the folder.
      {"audio", "song", QString(300, QLatin1Char('a')), QString(230, QLatin1Char('a')) + ".mp3",
       300000},
  };
  MakeForm();
  // The first download makes the folder.
  EXPECT_FALSE(QFileInfo::exists(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(Run(Link(c.kind, c.key, c.title)), TRunOutcome{okSuccess});
    ExpectIdle();
    EXPECT_EQ(Sha256(FileContent(Downloaded(c.name))), Sha256(Generated(c.key, c.size)));
    EXPECT_EQ(Control<QTabWidget>(Form, "PageControl1")->currentWidget(),
              Control<QWidget>(Form, "Pobieranie"));
  }
}

TEST_F(DownloadWindowTest, FailuresEndIdleWithTheirReason) {
  struct Case {
    QString link;
    TRunOutcome outcome;
    bool partKept = false;
  };
  const Case cases[] = {
      {Link("audio", "page404-a", "t"), TRunOutcome{okPageMissing}},
      {Link("audio", "page301-a", "t"), TRunOutcome{okPageMoved, 301}},
      {Link("audio", "page500-a", "t"), TRunOutcome{okServiceCode, 500}},
      {Link("audio", "unknown", "t"), TRunOutcome{okNotFound}},
      {Link("audio", "badxml-a", "t"), TRunOutcome{okBadInfo}},
      {Link("audio", "noaddr-a", "t"), TRunOutcome{okNoAddress}},
      {Link("audio", "file404-a", "t"), TRunOutcome{okFileServerCode, 404}},
      {Link("audio", "redirect11-a", "t"), TRunOutcome{okTooManyRedirects}},
      // Broken off by the server after every try: kept for a later run.
      {Link("audio", "cut-a", "t"), TRunOutcome{okCutShort}, true},
      {Link("audio", "stall-a", "t"), TRunOutcome{okTimedOut}, true},
  };
  MakeForm();
  for (const Case& c : cases) {
    SCOPED_TRACE(OutcomeText(c.outcome));
    QDir(WorkDir.filePath(QStringLiteral("Pobrane Pliki"))).removeRecursively();
    EXPECT_EQ(Run(c.link), c.outcome);
    ExpectIdle(c.partKept);
    EXPECT_FALSE(QFileInfo::exists(Downloaded(QStringLiteral("t.mp3"))));
  }
}

// A connection that cannot be made says where it was tried, and whether that was the proxy.
TEST_F(DownloadWindowTest, NoConnectionNamesWhere) {
  const std::uint16_t dead = DeadPort();
  const std::string where = "127.0.0.1:" + std::to_string(dead);
  MakeForm(dead);
  EXPECT_EQ(Run(Link("audio", "song", "t", dead)), (TRunOutcome{okNoConnection, 0, where}));
  EXPECT_EQ(OutcomeText(*LastOutcome), "Brak połączenia z serwerem " + where + ".");
  ExpectIdle();

  TRunSettings proxied = FastRetries;
  proxied.Proxies.Http = "http://" + where;
  MakeForm(Port, proxied);
  EXPECT_EQ(Run(Link("audio", "song", "t")), (TRunOutcome{okNoProxyConnection, 0, where}));
  EXPECT_EQ(OutcomeText(*LastOutcome), "Brak połączenia z serwerem pośredniczącym " + where + ".");
  ExpectIdle();
}

// A full disk and a file size limit fail the same write; the limit is the one a test can set.
// The bytes written before it stay with their identity, and the next run asks only for the rest.
TEST_F(DownloadWindowTest, WriteErrorKeepsTheValidBytesForTheNextRun) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const TRunOutcome outcome = Run(Link("audio", "song", "t"));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(outcome, (TRunOutcome{okCannotWrite, EFBIG}));
  ExpectIdle(true);
  EXPECT_FALSE(QFileInfo::exists(Downloaded(QStringLiteral("t.mp3"))));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3.part"))),
            Generated("song", 300000).left(100000));

  const auto before = Sim->FileRangeHeaders("song").size();
  EXPECT_EQ(Run(Link("audio", "song", "t")), TRunOutcome{okSuccess});
  const auto ranges = Sim->FileRangeHeaders("song");
  ASSERT_EQ(ranges.size(), before + 1);
  EXPECT_EQ(ranges.back(), "bytes=100000-");
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), Generated("song", 300000));
  ExpectIdle();
}

// An earlier file of the final name is another song as often as an older copy: a failure and a
// success both leave it as it was, and the new file takes the next free name.
TEST_F(DownloadWindowTest, EarlierFileIsNeverReplaced) {
  ASSERT_TRUE(PlantEarlierFile());
  EXPECT_EQ(Run(Link("audio", "cut-a", "t")), TRunOutcome{okCutShort});
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), EarlierFile);
  QFile::remove(Downloaded(QStringLiteral("t.mp3.part")));
  EXPECT_EQ(Run(Link("audio", "song", "t")), (TRunOutcome{okSuccess, 0, "t (2).mp3"}));
  EXPECT_TRUE(Control<QStatusBar>(Form, "StatusBar1")
                  ->currentMessage()
                  .endsWith(QStringLiteral(": t (2).mp3")));
  EXPECT_EQ(Run(Link("audio", "small", "t")), (TRunOutcome{okSuccess, 0, "t (3).mp3"}));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), EarlierFile);
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t (2).mp3"))), Generated("song", 300000));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t (3).mp3"))), Generated("small", 3000));
  ExpectIdle();
}

// Another link's kept bytes under the plain name are never touched: the new download takes
// "(2)", and after an interruption it finds its own part there and continues it.
TEST_F(DownloadWindowTest, OtherLinksPartSendsTheDownloadToTheNextName) {
  QDir(WorkDir.path()).mkpath(QStringLiteral("Pobrane Pliki"));
  const QByteArray others(5000, 'o');
  const QByteArray othersIdentity("KovaroDL part 1\nkey=inny\nsize=9000\nvalidator=\n");
  for (const auto& [name, bytes] :
       {std::pair{QStringLiteral("t.mp3.part"), others},
        std::pair{QStringLiteral(".t.mp3.part.info"), othersIdentity}}) {
    QFile file(Downloaded(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
  }
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-a", "t"));
  form.StartDownload();
  const QString part = Downloaded(QStringLiteral("t (2).mp3.part"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() >= 262144; }, RunTimeoutMs));
  Form.reset();
  const qint64 kept = QFileInfo(part).size();

  const auto before = Sim->FileRangeHeaders("slow-a").size();
  EXPECT_EQ(Run(Link("audio", "slow-a", "t")), (TRunOutcome{okSuccess, 0, "t (2).mp3"}));
  const auto ranges = Sim->FileRangeHeaders("slow-a");
  ASSERT_EQ(ranges.size(), before + 1);
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t (2).mp3"))), Generated("slow-a", 1200000));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3.part"))), others);
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral(".t.mp3.part.info"))), othersIdentity);
  EXPECT_FALSE(QFileInfo::exists(Downloaded(QStringLiteral("t.mp3"))));
  ExpectIdle(true);
}

// While a body of announced length arrives the file grows by whole blocks.
TEST_F(DownloadWindowTest, PartFileGrowsInWholeBlocks) {
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-a", "t"));
  form.StartDownload();
  const QString part = Downloaded(QStringLiteral("t.mp3.part"));
  QSet<qint64> sizes;
  while (form.Busy()) {
    const QFileInfo info(part);
    if (info.exists()) sizes.insert(info.size());
    QTest::qWait(2);
  }
  EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
            Text(OutcomeText({okSuccess})));
  EXPECT_GE(sizes.size(), 3);
  // The complete body may be seen for a moment before the rename.
  sizes.remove(1200000);
  for (const qint64 size : sizes) EXPECT_EQ(size % 65536, 0) << size;
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), Generated("slow-a", 1200000));
}

TEST_F(DownloadWindowTest, SecondPressStartsNoSecondRun) {
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "song", "Druga_proba"));
  const std::size_t before = Sim->RequestLines().size();
  form.StartDownload();
  form.StartDownload();
  // The field stays open for the next link, and the running one is not started again.
  EXPECT_FALSE(Control<QLineEdit>(form, "KovaroUrlEdit")->isReadOnly());
  EXPECT_EQ(form.Runner().RunningIds().size(), 1U);
  EXPECT_EQ(form.Queue().Count(), 1);
  ASSERT_TRUE(WaitForIdle());
  const auto lines = Sim->RequestLines();
  ASSERT_EQ(lines.size() - before, 3u);
  EXPECT_EQ(lines[before], "GET /audio/song/Druga_proba HTTP/1.1");
}

// Closing the window stops the download and keeps what arrived; the next run of the same link
// asks only for the rest.
TEST_F(DownloadWindowTest, ClosingKeepsThePartAndTheNextRunContinuesIt) {
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-a", "t"));
  form.StartDownload();
  const QString part = Downloaded(QStringLiteral("t.mp3.part"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() >= 262144; }, RunTimeoutMs));
  Form.reset();
  const qint64 kept = QFileInfo(part).size();
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept % 65536, 0);
  EXPECT_FALSE(QFileInfo::exists(Downloaded(QStringLiteral("t.mp3"))));

  const auto before = Sim->FileRangeHeaders("slow-a").size();
  EXPECT_EQ(Run(Link("audio", "slow-a", "t")), TRunOutcome{okSuccess});
  const auto ranges = Sim->FileRangeHeaders("slow-a");
  ASSERT_EQ(ranges.size(), before + 1);
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), Generated("slow-a", 1200000));
  ExpectIdle();
}

// Cancel is the one ending that throws the partial file away; an earlier file stays.
TEST_F(DownloadWindowTest, CancelStopsAtOnceAndRemovesThePart) {
  ASSERT_TRUE(PlantEarlierFile());
  TMainForm& form = MakeForm();
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "button");
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-a", "t"));
    form.StartDownload();
    EXPECT_TRUE(Control<QPushButton>(form, "CancelBtn")->isVisibleTo(&form));
    const QString part = Downloaded(QStringLiteral("t.mp3.part"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() > 0; }, RunTimeoutMs));
    QElapsedTimer clock;
    clock.start();
    if (byKey) {
      QTest::keyClick(&form, Qt::Key_Escape);
    } else {
      QTest::mouseClick(Control<QPushButton>(form, "CancelBtn"), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }, 2000));
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
              Text(OutcomeText({okCancelled})));
    ExpectIdle();
    EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), EarlierFile);
  }
}

// A large file has space reserved ahead of its writes; stopping it still takes no longer than
// a network wait, and a kept ".part" holds at most one step beyond its bytes.
TEST_F(DownloadWindowTest, StopsPromptlyWithSpaceReserved) {
  constexpr std::uint64_t size = std::uint64_t{1} << 30;
  TServiceSim sim(kovaro::sim::TSimOptions{16384, 15});
  sim.AddGenerated("slow-big", size);
  const std::uint16_t port = sim.Start(0);
  const int timeoutMs = TRunSettings().TimeoutMs;
  const QString part = Downloaded(QStringLiteral("big.mp3.part"));
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "close");
    TMainForm& form = MakeForm(port);
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-big", "big", port));
    form.StartDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() > 0; }, RunTimeoutMs));
    struct stat st {};
    ASSERT_EQ(::stat(part.toLocal8Bit().constData(), &st), 0);
    QElapsedTimer clock;
    clock.start();
    if (cancel) {
      Control<QPushButton>(form, "CancelBtn")->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }, timeoutMs));
      EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
                Text(status_text::Cancelled));
      EXPECT_FALSE(QFileInfo::exists(part));
    } else {
      Form.reset();
      ASSERT_EQ(::stat(part.toLocal8Bit().constData(), &st), 0);
      EXPECT_LE(st.st_blocks * 512, st.st_size + TPartFile::ReserveStep);
    }
    EXPECT_LT(clock.elapsed(), timeoutMs);
  }
}

// A failure that may pass is tried again by itself, and the status bar says which try it is; one
// that will not pass is told at once.
TEST_F(DownloadWindowTest, RetriesWhatMayPassAndOnlyThat) {
  TMainForm& form = MakeForm(Port, TRunSettings{});
  QStringList texts;
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "busyonce-a", "t"));
  form.StartDownload();
  QObject::connect(&form.Runner(), &TQueueRunner::StatusChanged,
                   [&](const QString& text) { texts << text; });
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
            Text(OutcomeText({okSuccess})));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), Generated("busyonce-a", 300000));
  EXPECT_TRUE(
      texts.contains(Text("Serwer pliku odpowiedział kodem 503. Ponowna próba 1 z 3 za 1 s...")))
      << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(Text("Pobieranie: t.mp3 (próba 2 z 4)")))
      << texts.join('|').toStdString();

  const std::size_t before = Sim->RequestLines().size();
  EXPECT_EQ(Run(Link("audio", "file404-a", "t")), (TRunOutcome{okFileServerCode, 404}));
  EXPECT_EQ(Sim->RequestLines().size() - before, 3u);
  ExpectIdle();
}

// Cancel during the wait for the next try ends the run at once. The run holds its file's lock
// through the wait: no other writer may take the file between two tries.
TEST_F(DownloadWindowTest, CancelStopsTheRetries) {
  TMainForm& form = MakeForm(Port, TRunSettings{});
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "cut-a", "t"));
  form.StartDownload();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return Control<QStatusBar>(form, "StatusBar1")
            ->currentMessage()
            .contains(QStringLiteral("Ponowna"));
      },
      RunTimeoutMs));
  {
    const int fd = ::open(Downloaded(QStringLiteral("t.mp3.part")).toLocal8Bit().constData(),
                          O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  const std::size_t before = Sim->RequestLines().size();
  Control<QPushButton>(form, "CancelBtn")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }, 500));
  EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
            Text(OutcomeText({okCancelled})));
  // The part goes with the cancel, not with a later try that would take it again.
  EXPECT_FALSE(QFileInfo::exists(Downloaded(QStringLiteral("t.mp3.part"))));
  // The next try was due a second after the wait began: no request may come by then or later.
  EXPECT_FALSE(QTest::qWaitFor([&] { return Sim->RequestLines().size() > before; },
                               TRunSettings{}.RetryDelaysMs.front() + 500));
  ExpectIdle();
}

// A file cut at half is continued, not fetched again: only the other half is sent. A file that
// changed on the server is started anew rather than spliced. One connection: the ranges of
// several are the transfer tests' matter.
TEST_F(DownloadWindowTest, ResumeAsksOnlyForTheRestOfTheSameFile) {
  constexpr std::uint64_t size = std::uint64_t{64} << 20;
  TServiceSim sim(kovaro::sim::TSimOptions{16384, 15, size / 2});
  sim.AddGenerated("cutonce-big", size);
  const std::uint16_t port = sim.Start(0);
  ASSERT_NE(port, 0);
  TRunSettings oneConnection = FastRetries;
  oneConnection.Connections = 1;
  MakeForm(port, oneConnection);
  EXPECT_EQ(Run(Link("audio", "cutonce-big", "big", port)), TRunOutcome{okSuccess});
  EXPECT_EQ(sim.BodyBytesSent("cutonce-big"), size);
  const auto ranges = sim.FileRangeHeaders("cutonce-big");
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(size / 2) + "-");
  EXPECT_EQ(Sha256(FileContent(Downloaded(QStringLiteral("big.mp3")))),
            Sha256(Generated("cutonce-big", size)));
  ExpectIdle();
}

TEST_F(DownloadWindowTest, ChangedFileStartsOverInsteadOfSplicing) {
  TServiceSim sim(kovaro::sim::TSimOptions{16384, 15});
  sim.AddGenerated("slow-z", 1200000);
  const std::uint16_t port = sim.Start(0);
  TMainForm& form = MakeForm(port);
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-z", "z", port));
  form.StartDownload();
  const QString part = Downloaded(QStringLiteral("z.mp3.part"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() >= 262144; }, RunTimeoutMs));
  Form.reset();
  ASSERT_TRUE(QFileInfo::exists(part));
  ASSERT_TRUE(sim.ChangeFile("slow-z"));
  MakeForm(port);
  EXPECT_EQ(Run(Link("audio", "slow-z", "z", port)), TRunOutcome{okSuccess});
  QByteArray changed(1200000, '\0');
  ASSERT_TRUE(sim.Content("slow-z", 0, changed.data(), 1200000));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("z.mp3"))), changed);
  ExpectIdle();
}

// The names end at "(999)": with every one held by another link's kept bytes the run ends with
// a file error and touches none of them.
TEST_F(DownloadWindowTest, EveryNameTakenIsAFileError) {
  QDir(WorkDir.path()).mkpath(QStringLiteral("Pobrane Pliki"));
  for (int n = 1; n <= 999; ++n) {
    const QString name = n == 1 ? QStringLiteral("t.mp3") : QStringLiteral("t (%1).mp3").arg(n);
    QFile part(Downloaded(name + ".part"));
    QFile info(Downloaded("." + name + ".part.info"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly) && part.write("o") == 1);
    ASSERT_TRUE(info.open(QIODevice::WriteOnly) &&
                info.write("KovaroDL part 1\nkey=inny\nsize=9\nvalidator=\n") > 0);
  }
  EXPECT_EQ(Run(Link("audio", "small", "t")), (TRunOutcome{okCannotCreate, EEXIST}));
  const QDir folder(WorkDir.filePath(QStringLiteral("Pobrane Pliki")));
  EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).size(), 2 * 999);
  EXPECT_EQ(PartsLeft().size(), 999);
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t (999).mp3.part"))), QByteArray("o"));
}

// The file was renamed whole before Cancel was handled: the user is told the truth, success.
TEST_F(DownloadWindowTest, CancelAfterTheRenameReportsTheSuccess) {
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "song", "t"));
  form.StartDownload();
  TRunOutcome outcome{okInternalError, -1};
  QObject::connect(&form.Runner(), &TQueueRunner::RunEnded,
                   [&outcome](const TRunOutcome& end, const QString&) { outcome = end; });
  // The UI thread waits for the rename before it handles anything the run told after the body.
  QObject::connect(&form.Runner(), &TQueueRunner::BodyCompleted, [&] {
    const QString final = Downloaded(QStringLiteral("t.mp3"));
    for (int i = 0; i < 5000 && QFileInfo(final).size() != 300000; ++i) QThread::msleep(1);
    Control<QPushButton>(form, "CancelBtn")->click();
  });
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(outcome, TRunOutcome{okSuccess});
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("t.mp3"))), Generated("song", 300000));
  ExpectIdle();
}

TEST_F(DownloadWindowTest, ReadOutsShowTheFigures) {
  TMainForm& form = MakeForm();
  ASSERT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
  form.ShowRunProgress({.Begun = true, .Receiving = true, .Position = 1260000, .Total = 4608000});
  EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), QStringLiteral("1,2305 MB z 4,5 MB"));
  EXPECT_EQ(Control<QLineEdit>(form, "Edit4")->text(), QStringLiteral("27,3444 %"));
  EXPECT_EQ(Control<QProgressBar>(form, "DownloadPB")->maximum(), 4608000);
  EXPECT_EQ(Control<QProgressBar>(form, "DownloadPB")->value(), 1260000);
  const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
  EXPECT_EQ(form.ApplicationTitle(), active ? form.BaseTitle() : "27% - " + form.BaseTitle());

  form.ShowTimerFigures({.Begun = true,
                         .Receiving = true,
                         .Position = 1260000,
                         .Total = 4608000,
                         .TryBytes = 1260000,
                         .TrySeconds = 10});
  EXPECT_EQ(Control<QLineEdit>(form, "Edit3")->text(), QStringLiteral("126 KB/s"));
  EXPECT_EQ(Control<QLineEdit>(form, "Edit6")->text(), QStringLiteral("25,9487 s"));

  // Without an announced size: what arrived, the speed, and a busy bar.
  form.ShowRunProgress({.Begun = true, .Receiving = true, .Position = 12800000, .Total = -1});
  form.ShowTimerFigures({.Begun = true,
                         .Receiving = true,
                         .Position = 12800000,
                         .Total = -1,
                         .TryBytes = 12800000,
                         .TrySeconds = 10});
  EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), QStringLiteral("12,5 MB"));
  EXPECT_EQ(Control<QLineEdit>(form, "Edit4")->text(), Text("\xE2\x80\x94"));
  EXPECT_EQ(Control<QLineEdit>(form, "Edit3")->text(), QStringLiteral("1280 KB/s"));
  EXPECT_EQ(Control<QLineEdit>(form, "Edit6")->text(), Text("\xE2\x80\x94"));
  EXPECT_EQ(Control<QProgressBar>(form, "DownloadPB")->maximum(), 0);
}

// The read-outs are pulled, not pushed: a download that ends before the window's next look
// still leaves the last figures on show, and those are the whole file's.
TEST_F(DownloadWindowTest, ReadOutsEndOnTheWholeFile) {
  TMainForm& form = MakeForm();
  struct Case {
    const char* key;
    std::int64_t size;
    const char* megabytes;
    const char* percent;
    const char* remaining;
  };
  const Case cases[] = {
      {"song", 300000, "0,293 MB z 0,293 MB", "100 %", "0 s"},
      {"slow-a", 1200000, "1,1719 MB z 1,1719 MB", "100 %", "0 s"},
      {"chunked-a", 300000, "0,293 MB", "\xE2\x80\x94", "\xE2\x80\x94"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Run(Link("audio", c.key, c.key)), TRunOutcome{okSuccess});
    EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), Text(c.megabytes));
    EXPECT_EQ(Control<QLineEdit>(form, "Edit4")->text(), Text(c.percent));
    EXPECT_EQ(Control<QLineEdit>(form, "Edit6")->text(), Text(c.remaining));
    // The queue shows the size, also of a file that announced none.
    EXPECT_EQ(form.Queue().Entries().last().Size, c.size);
    // A finished download shows a full bar, also one of unknown size.
    const QProgressBar* bar = Control<QProgressBar>(form, "DownloadPB");
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(form.Runner().Snapshot().Position, c.size);
  }
}

// A run's speed counts its own seconds, from its first body byte to its end.
TEST_F(DownloadWindowTest, RunCountsItsOwnSeconds) {
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-a", "t"));
  form.StartDownload();
  ASSERT_NE(form.Run(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Runner().Snapshot().TryBytes > 0; }, RunTimeoutMs));
  const TProgressSnapshot first = form.Runner().Snapshot();
  ASSERT_TRUE(first.Receiving);
  EXPECT_LE(first.TrySeconds, 3);
  form.PullTimerFigures();
  EXPECT_TRUE(Control<QLineEdit>(form, "Edit3")->text().endsWith(QStringLiteral(" KB/s")))
      << Control<QLineEdit>(form, "Edit3")->text().toStdString();
  ASSERT_TRUE(WaitForIdle());
  const TProgressSnapshot last = form.Runner().Snapshot();
  EXPECT_FALSE(last.Receiving);
  EXPECT_GT(last.TrySeconds, first.TrySeconds);
  // The clock stops with the try.
  EXPECT_EQ(form.Runner().Snapshot().TrySeconds, last.TrySeconds);
}

// Answers the next question the window asks with the button, once it shows and when holds;
// what it asked.
std::shared_ptr<QString> AnswerNextQuestion(
    QMessageBox::StandardButton answer, std::function<bool()> when = [] { return true; }) {
  auto asked = std::make_shared<QString>();
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, asked, answer, when] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || !when()) return;
    *asked = box->text();
    poll->stop();
    poll->deleteLater();
    box->button(answer)->click();
  });
  poll->start();
  return asked;
}

// Pauses the download of "slow-p" under the title "p" once some of it has arrived; the bytes kept.
qint64 PauseAfterSomeBytes(TMainForm& form, const QString& part) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() >= 262144; }, RunTimeoutMs));
  QTest::mouseClick(Control<QPushButton>(form, "PauseBtn"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Runner().Paused(form.ShownId()); }, RunTimeoutMs));
  return QFileInfo(part).size();
}

// "Wstrzymaj" keeps what arrived and holds no place: links queued meanwhile run; "Wznów" (Ctrl+P)
// asks only for the rest, from the byte the pause left.
TEST_F(DownloadWindowTest, PauseKeepsTheBytesAndResumeAsksForTheRest) {
  TMainForm& form = MakeForm();
  const QString waiting = Link("audio", "small", "w");
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-p", "p"));
  form.StartDownload();
  auto* pause = Control<QPushButton>(form, "PauseBtn");
  EXPECT_TRUE(pause->isVisibleTo(&form));
  EXPECT_EQ(pause->text(), QStringLiteral("&Wstrzymaj"));
  const QString part = Downloaded(QStringLiteral("p.mp3.part"));
  const qint64 kept = PauseAfterSomeBytes(form, part);

  EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
            Text(OutcomeText({okPaused})));
  EXPECT_EQ(pause->text(), QStringLiteral("&Wznów"));
  EXPECT_TRUE(Control<QPushButton>(form, "CancelBtn")->isVisibleTo(&form));
  // The figures stay where the pause left them; nothing arrives.
  const TProgressSnapshot atPause = form.Runner().Snapshot();
  EXPECT_EQ(atPause.Position, kept);
  EXPECT_EQ(Control<QProgressBar>(form, "DownloadPB")->value(), kept);
  EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), Text(ProgressTextsOf(atPause).Megabytes));
  EXPECT_EQ(Control<QLineEdit>(form, "Edit3")->text(), Text("\xE2\x80\x94"));
  EXPECT_EQ(Control<QLineEdit>(form, "Edit6")->text(), Text("\xE2\x80\x94"));
  const TDownloadQueue& queue = form.Queue();
  EXPECT_EQ(queue.Entries()[queue.Paused()].Link, Link("audio", "slow-p", "p"));
  EXPECT_EQ(TDownloadQueue::StateText(queue.Entries()[queue.Paused()]),
            QStringLiteral("wstrzymany"));
  // Links from outside run meanwhile; the page goes on showing the paused download.
  form.AcceptLink(waiting);
  form.AcceptLink(Link("audio", "block", "b"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return QFileInfo::exists(Downloaded(QStringLiteral("w.mp3"))) &&
               QFileInfo::exists(Downloaded(QStringLiteral("b.mp3")));
      },
      RunTimeoutMs));
  EXPECT_EQ(pause->text(), QStringLiteral("&Wznów"));
  EXPECT_EQ(Control<QProgressBar>(form, "DownloadPB")->value(), kept);

  const auto before = Sim->FileRangeHeaders("slow-p").size();
  QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
  EXPECT_TRUE(form.Busy());
  EXPECT_EQ(pause->text(), QStringLiteral("&Wstrzymaj"));
  ASSERT_TRUE(WaitForIdle());
  const auto ranges = Sim->FileRangeHeaders("slow-p");
  ASSERT_EQ(ranges.size(), before + 1);
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("p.mp3"))), Generated("slow-p", 3000000));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("w.mp3"))), Generated("small", 3000));
  EXPECT_FALSE(Control<QPushButton>(form, "PauseBtn")->isVisibleTo(&form));
  EXPECT_EQ(PartsLeft(), QStringList());
}

// Paused over several connections: the identity records the ranges on disk at the pause, and
// "Wznów" asks for each gap first from the end recorded before it, never for recorded bytes;
// the server sends little more than the file.
TEST_F(DownloadWindowTest, PauseOverSeveralConnectionsResumesTheGaps) {
  constexpr std::int64_t size = std::int64_t{12} << 20;
  TServiceSim sim(kovaro::sim::TSimOptions{65536, 15});
  sim.AddGenerated("slow-many", static_cast<std::uint64_t>(size));
  const std::uint16_t port = sim.Start(0);
  ASSERT_NE(port, 0);
  TMainForm& form = MakeForm(port);
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-many", "m", port));
  form.StartDownload();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return form.Runner().Snapshot().Position >= size / 4; }, RunTimeoutMs));
  QTest::mouseClick(Control<QPushButton>(form, "PauseBtn"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }, RunTimeoutMs));
  TByteRanges recorded;
  {
    QFile info(Downloaded(QStringLiteral(".m.mp3.part.info")));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    for (const QByteArray& line : info.readAll().split('\n')) {
      if (line.startsWith("ranges=")) {
        recorded = TByteRanges::Parse(line.mid(7).toStdString()).value_or(TByteRanges{});
      }
    }
  }
  const std::vector<TByteRange> gaps = recorded.Gaps(0, size);
  ASSERT_GT(recorded.Total(), 0);
  ASSERT_FALSE(gaps.empty());
  // The Cancel question names the recorded bytes, not the holes between them.
  const auto question = AnswerNextQuestion(QMessageBox::No);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(*question, QStringLiteral("Usunąć pobraną wcześniej część pliku (%1)?")
                           .arg(Text(SizeText(recorded.Total()))));
  const std::size_t asked = sim.FileRangeHeaders("slow-many").size();

  QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("m.mp3"))),
            Generated("slow-many", static_cast<std::size_t>(size)));
  const std::vector<std::string> all = sim.FileRangeHeaders("slow-many");
  std::vector<std::int64_t> starts;
  for (std::size_t i = asked; i < all.size(); ++i) {
    ASSERT_EQ(all[i].rfind("bytes=", 0), 0u) << all[i];
    starts.push_back(std::stoll(all[i].substr(6)));
  }
  for (const TByteRange& gap : gaps) {
    std::int64_t first = size;
    for (const std::int64_t start : starts) {
      if (start >= gap.Begin && start < gap.End) first = std::min(first, start);
    }
    EXPECT_EQ(first, gap.Begin) << "the gap at " << gap.Begin;
  }
  for (const std::int64_t start : starts) EXPECT_FALSE(recorded.Covers(start, start + 1)) << start;
  EXPECT_LE(sim.BodyBytesSent("slow-many"),
            static_cast<std::uint64_t>(size) + TRunSettings{}.Connections * (256u << 10));
}

// Cancel asks before it throws away bytes an earlier run kept, paused or continued: "Nie" leaves
// the download as it was, "Tak" removes the part and its identity.
TEST_F(DownloadWindowTest, CancelAsksBeforeRemovingKeptBytes) {
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-p", "p"));
  form.StartDownload();
  const QString part = Downloaded(QStringLiteral("p.mp3.part"));
  const QString identity = Downloaded(QStringLiteral(".p.mp3.part.info"));
  const qint64 kept = PauseAfterSomeBytes(form, part);

  auto asked = AnswerNextQuestion(QMessageBox::No);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(*asked,
            QStringLiteral("Usunąć pobraną wcześniej część pliku (%1)?").arg(Text(SizeText(kept))));
  EXPECT_NE(form.Runner().PausedId(), 0U);
  EXPECT_EQ(QFileInfo(part).size(), kept);

  QTest::mouseClick(Control<QPushButton>(form, "PauseBtn"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Runner().Snapshot().Earlier > 0; }, RunTimeoutMs));
  asked = AnswerNextQuestion(QMessageBox::No);
  QTest::mouseClick(Control<QPushButton>(form, "CancelBtn"), Qt::LeftButton);
  EXPECT_FALSE(asked->isEmpty());
  EXPECT_TRUE(form.Busy());

  asked = AnswerNextQuestion(QMessageBox::Yes);
  QTest::mouseClick(Control<QPushButton>(form, "CancelBtn"), Qt::LeftButton);
  EXPECT_FALSE(asked->isEmpty());
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
            Text(OutcomeText({okCancelled})));
  EXPECT_FALSE(QFileInfo::exists(part));
  EXPECT_FALSE(QFileInfo::exists(identity));

  // A paused download cancelled with "Tak": no run holds its part, which goes all the same.
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-p", "p"));
  form.StartDownload();
  PauseAfterSomeBytes(form, part);
  asked = AnswerNextQuestion(QMessageBox::Yes);
  QTest::mouseClick(Control<QPushButton>(form, "CancelBtn"), Qt::LeftButton);
  EXPECT_FALSE(asked->isEmpty());
  EXPECT_EQ(form.Runner().PausedId(), 0U);
  EXPECT_EQ(form.Queue().Entries()[0].State, TDownloadQueue::qsCancelled);
  EXPECT_FALSE(QFileInfo::exists(part));
  EXPECT_FALSE(QFileInfo::exists(identity));
  EXPECT_TRUE(Control<QPushButton>(form, "DownloadBtn")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(form, "CancelBtn")->isVisibleTo(&form));
}

// Every link of a paste is downloaded once: the first waits in the field, and when the queue's
// "Pobierz" starts the others, it follows them.
TEST_F(DownloadWindowTest, EveryPastedLinkIsDownloadedOnce) {
  TMainForm& form = MakeForm();
  const QString first = Link("audio", "small", "one");
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(first + " " + Link("audio", "block", "two"));
  EXPECT_EQ(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), first);
  EXPECT_EQ(form.Queue().WaitingCount(), 1);
  Control<QPushButton>(form, "QueueStartBtn")->click();
  ASSERT_TRUE(WaitForQueueEnd());
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("one.mp3"))), Generated("small", 3000));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("two.mp3"))), Generated("block", 65536));
  ASSERT_EQ(form.Queue().Count(), 2);
  for (const TDownloadQueue::TEntry& entry : form.Queue().Entries())
    EXPECT_EQ(entry.State, TDownloadQueue::qsDone) << entry.Link.toStdString();
}

// After a queue in which a link failed, the status bar tells the counts, not the last success.
TEST_F(DownloadWindowTest, QueueWithFailuresEndsOnItsSummary) {
  TMainForm& form = MakeForm();
  form.Queue().Add(Link("audio", "page404-a", "gone"), DownloadFolder());
  form.Queue().Add(Link("audio", "small", "s"), DownloadFolder());
  form.StartQueue();
  ASSERT_TRUE(WaitForQueueEnd());
  EXPECT_EQ(Control<QStatusBar>(form, "StatusBar1")->currentMessage(), QueueSummary(1, 1));
}

// The Cancel question names its download: when that one ends while the question is open and the
// queue starts the next, "Tak" stops nothing, and the next file arrives whole.
TEST_F(DownloadWindowTest, CancelQuestionOutlivedByItsDownloadStopsNoOther) {
  TMainForm& form = MakeForm();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-p", "p"));
  form.StartDownload();
  PauseAfterSomeBytes(form, Downloaded(QStringLiteral("p.mp3.part")));
  form.Queue().Add(Link("audio", "slow-a", "next"), DownloadFolder());
  QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Runner().Snapshot().Earlier > 0; }, RunTimeoutMs));
  const auto asked = AnswerNextQuestion(QMessageBox::Yes, [&] {
    return form.Busy() && form.Queue().Current() == 1 && form.Runner().Snapshot().Begun;
  });
  QTest::mouseClick(Control<QPushButton>(form, "CancelBtn"), Qt::LeftButton);
  EXPECT_FALSE(asked->isEmpty());
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("p.mp3"))), Generated("slow-p", 3000000));
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("next.mp3"))), Generated("slow-a", 1200000));
  EXPECT_EQ(form.Queue().Entries()[1].State, TDownloadQueue::qsDone);
}

// A paused download outlives the program: the next start shows it paused, and "Pobierz" on the
// page "Kolejka" continues its kept bytes.
TEST_F(DownloadWindowTest, PausedDownloadSurvivesARestart) {
  TSettings settings = sim_downloads::Settings(Port, FastRetries);
  settings.QueueFile = WorkDir.filePath(QStringLiteral("state/kolejka.queue"));
  TMainForm& form = MakeForm(settings);
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("audio", "slow-p", "p"));
  form.StartDownload();
  const QString part = Downloaded(QStringLiteral("p.mp3.part"));
  const qint64 kept = PauseAfterSomeBytes(form, part);

  Form.reset();
  TMainForm& again = MakeForm(settings);
  ASSERT_EQ(again.Queue().Count(), 1);
  EXPECT_EQ(again.Queue().Entries()[0].State, TDownloadQueue::qsPaused);
  EXPECT_EQ(Control<QTreeWidget>(again, "QueueList")->topLevelItem(0)->text(1),
            QStringLiteral("wstrzymany"));
  EXPECT_FALSE(again.Busy());
  auto* start = Control<QPushButton>(again, "QueueStartBtn");
  ASSERT_TRUE(start->isEnabled());
  const auto before = Sim->FileRangeHeaders("slow-p").size();
  start->click();
  EXPECT_TRUE(again.Busy());
  ASSERT_TRUE(WaitForIdle());
  const auto ranges = Sim->FileRangeHeaders("slow-p");
  ASSERT_EQ(ranges.size(), before + 1);
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(FileContent(Downloaded(QStringLiteral("p.mp3"))), Generated("slow-p", 3000000));
  EXPECT_EQ(again.Queue().Entries()[0].State, TDownloadQueue::qsDone);
}

// The chosen speed limit is kept in the settings file and given to every run.
TEST_F(DownloadWindowTest, SpeedLimitIsKeptAndGivenToTheRuns) {
  TSettings settings = sim_downloads::Settings(Port, FastRetries);
  settings.ConfigFile = WorkDir.filePath(QStringLiteral("config/kovarodl.conf"));
  {
    TMainForm& form = MakeForm(settings);
    auto* limit = Control<QComboBox>(form, "SpeedLimitBox");
    EXPECT_EQ(limit->currentText(), QStringLiteral("Bez limitu"));
    limit->setCurrentIndex(limit->findText(QStringLiteral("512 KB/s")));
    EXPECT_EQ(Run(Link("audio", "small", "s")), TRunOutcome{okSuccess});
    EXPECT_EQ(form.Run()->Input().Settings.RateLimit, 512000);
  }
  EXPECT_EQ(QSettings(settings.ConfigFile, QSettings::IniFormat)
                .value(QStringLiteral("Download/SpeedLimit"))
                .toLongLong(),
            512000);
  TMainForm& again = MakeForm(settings);
  EXPECT_EQ(Control<QComboBox>(again, "SpeedLimitBox")->currentText(), QStringLiteral("512 KB/s"));
  EXPECT_EQ(Run(Link("audio", "small", "s2")), TRunOutcome{okSuccess});
  EXPECT_EQ(again.Run()->Input().Settings.RateLimit, 512000);
}

}  // namespace

int main(int argc, char** argv) {
  // The real widgets without a display, and Polish regional settings for the read-outs.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("LC_ALL", "pl_PL.UTF-8");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
