// Downloads end to end through the real window (offscreen) against the service simulator.
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "shell/a_code_main.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/status_texts.h"

using kovaro::sim::TServiceSim;

namespace {

// Bounds every wait for a run to end; a run still busy after 30 s makes Run return "<run did not
// end>" instead of hanging the suite.
constexpr int RunTimeoutMs = 30000;

// The bytes the simulator serves for key, generated from offset 0, so a downloaded file can be
// compared with what was sent.
QByteArray Generated(const std::string& key, std::size_t size) {
  QByteArray content(static_cast<qsizetype>(size), '\0');
  kovaro::sim::FillContent(key, 0, content.data(), size);
  return content;
}

// A mismatch then prints two short hex digests instead of hundreds of kilobytes of content.
QByteArray Sha256(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// An unreadable file yields "<missing>", so the comparison fails visibly instead of matching empty
// content.
QByteArray FileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A port on which nothing listens.
std::uint16_t DeadPort() {
  // Lets the simulator claim a free ephemeral port, then stops it. The port stays unlistened
  // unless something else takes it before the test connects.
  TServiceSim probe;
  const std::uint16_t port = probe.Start(0);
  probe.Stop();
  return port;
}

}  // namespace

class TDownloadWindowTest : public QObject {
  Q_OBJECT

 private:
  // These are the same options as TSimFixture: "slow-" files are paced in pieces of 16384 bytes
  // every 15 ms, which lets a test watch a download while it is still running.
  TServiceSim Sim{kovaro::sim::TSimOptions{16384, 15}};
  // Stays 0 until initTestCase starts the simulator; Link uses it whenever no port is passed.
  std::uint16_t Port = 0;
  std::unique_ptr<QTemporaryDir> WorkDir;
  std::unique_ptr<TMainForm> Form;

  TMainForm& MakeForm(std::uint16_t port) {
    TSettings settings;
    settings.ServiceDomain = "0.0.1:" + std::to_string(port);
    Form = std::make_unique<TMainForm>(settings);
    return *Form;
  }

  // A port of 0 selects the simulator's port. A test pointing at another port passes it
  // explicitly.
  QString Link(const QString& kind, const QString& key, const QString& title,
               std::uint16_t port = 0) const {
    return QStringLiteral("http://127.0.0.1:%1/%2/%3/%4")
        .arg(port ? port : Port)
        .arg(kind, key, title);
  }

  // The download folder is relative to the work dir, which init makes the current directory.
  QString Downloaded(const QString& name) const {
    return WorkDir->filePath(QStringLiteral("Pobrane Pliki/") + name);
  }

  // Starts a run as a user would and waits for its end; returns the status text.
  QString Run(const QString& link) {
    // Reuses a form the test already made, such as one aimed at a dead port, and otherwise makes
    // one for the simulator.
    TMainForm& form = Form ? *Form : MakeForm(Port);
    form.KovaroUrlEdit->setText(link);
    // Each early stop returns a distinct marker text, so a failed QCOMPARE shows at which stage
    // the run broke down.
    if (!form.DownloadBtn->isEnabled()) return QStringLiteral("<link not recognised>");
    QTest::mouseClick(form.DownloadBtn, Qt::LeftButton);
    // Busy is checked right after the click, so the click must start the run before it returns.
    if (!form.Transfer.Busy) return QStringLiteral("<no run started>");
    if (!QTest::qWaitFor([&] { return !form.Transfer.Busy; }, RunTimeoutMs)) {
      return QStringLiteral("<run did not end>");
    }
    return form.StatusBar1->currentMessage();
  }

  // Checks the state every ended run must leave behind: controls unlocked, the bar at 0, the plain
  // title, and no ".part" file left in the download folder.
  void VerifyIdle() {
    QVERIFY(Form->DownloadBtn->isEnabled());
    QVERIFY(!Form->KovaroUrlEdit->isReadOnly());
    QCOMPARE(Form->DownloadPB->value(), 0);
    QCOMPARE(Form->ApplicationTitle(), Form->BaseTitle);
    const QStringList parts =
        QDir(WorkDir->filePath(QStringLiteral("Pobrane Pliki"))).entryList({"*.part"}, QDir::Files);
    QVERIFY2(parts.isEmpty(), qPrintable(parts.join(',')));
  }

 private slots:
  // Registers each generated file with its size, then starts the simulator on port 0 so it takes a
  // free port. A result of 0 means it did not start, and every test depends on it.
  void initTestCase() {
    for (const auto& [key, size] :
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
                                                                      {"redirect2-a", 10},
                                                                      {"cut-a", 300000},
                                                                      {"stall-a", 300000},
                                                                      {"slow-a", 1200000}}) {
      Sim.AddGenerated(key, size);
    }
    Port = Sim.Start(0);
    QVERIFY(Port != 0);
  }

  // A fresh temporary directory as the working directory for each test, so files from one test
  // never satisfy or disturb another.
  void init() {
    WorkDir = std::make_unique<QTemporaryDir>();
    QVERIFY(WorkDir->isValid());
    QVERIFY(QDir::setCurrent(WorkDir->path()));
  }

  // Each test starts with no form; Run or MakeForm creates one as needed.
  void cleanup() { Form.reset(); }

  void downloadsWholeFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    // The expected name is the title with underscores turned into blanks plus ".mp3"; in the slash
    // row the expected name comes from the key instead.
    QTest::newRow("audio") << "audio"
                           << "song"
                           << "moja_piosenka"
                           << "moja piosenka.mp3" << 300000;
    QTest::newRow("film by GET") << "film"
                                 << "song"
                                 << "Film"
                                 << "Film.mp3" << 300000;
    QTest::newRow("one block") << "audio"
                               << "block"
                               << "b"
                               << "b.mp3" << 65536;
    QTest::newRow("body with the headers") << "audio"
                                           << "small"
                                           << "s"
                                           << "s.mp3" << 3000;
    QTest::newRow("redirection") << "audio"
                                 << "redirect-a"
                                 << "r"
                                 << "r.mp3" << 300000;
    QTest::newRow("chunked") << "audio"
                             << "chunked-a"
                             << "c"
                             << "c.mp3" << 300000;
    QTest::newRow("until close") << "film"
                                 << "nolength-a"
                                 << "n"
                                 << "n.mp3" << 300000;
    QTest::newRow("link ending in a slash") << "audio"
                                            << "song"
                                            << "x/"
                                            << "song.mp3" << 300000;
  }

  void downloadsWholeFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QString, name);
    QFETCH(int, size);
    // Hashing the whole file against generated content of the given size catches truncated, padded
    // and corrupted bodies alike.
    QCOMPARE(Run(Link(kind, key, title)), QString::fromUtf8(status_text::Success));
    VerifyIdle();
    QCOMPARE(Sha256(FileContent(Downloaded(name))),
             Sha256(Generated(key.toStdString(), static_cast<std::size_t>(size))));
    // After a success the window must show the Pobieranie page.
    QCOMPARE(Form->PageControl1->currentWidget(), Form->Pobieranie);
  }

  void failuresEndIdleWithTheirReason_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("status");
    const auto text = [](const char* t) { return QString::fromUtf8(t); };
    QTest::newRow("page 404") << Link("audio", "page404-a", "t") << text(status_text::PageMissing);
    QTest::newRow("page 301") << Link("audio", "page301-a", "t")
                              << text("Strona pliku została przeniesiona (kod 301).");
    QTest::newRow("page 500") << Link("audio", "page500-a", "t")
                              << text("Serwis odpowiedział kodem 500.");
    QTest::newRow("not-found phrase")
        << Link("audio", "unknown", "t") << text(status_text::NotFound);
    QTest::newRow("malformed information")
        << Link("audio", "badxml-a", "t") << text(status_text::BadInfo);
    QTest::newRow("no address") << Link("audio", "noaddr-a", "t") << text(status_text::NoAddress);
    QTest::newRow("file 404") << Link("audio", "file404-a", "t")
                              << text("Serwer pliku odpowiedział kodem 404.");
    QTest::newRow("second redirection")
        << Link("audio", "redirect2-a", "t") << text(status_text::TooManyRedirects);
    QTest::newRow("cut short") << Link("audio", "cut-a", "t") << text(status_text::CutShort);
    QTest::newRow("time-out") << Link("audio", "stall-a", "t") << text(status_text::TimedOut);
    // A 300-character title must fail at file creation with the too-long-name status.
    QTest::newRow("name too long") << Link("audio", "song", QString(300, QLatin1Char('a')))
                                   << text("Nie można utworzyć pliku: zbyt długa nazwa.");
  }

  void failuresEndIdleWithTheirReason() {
    QFETCH(QString, link);
    QFETCH(QString, status);
    QCOMPARE(Run(link), status);
    VerifyIdle();
    // After any failure no final file may exist under the expected name.
    QVERIFY(!QFileInfo::exists(Downloaded(QStringLiteral("t.mp3"))));
  }

  void noConnection() {
    // The form is aimed at the dead port too, so the link is still recognised and the run reaches
    // the connection attempt.
    const std::uint16_t dead = DeadPort();
    MakeForm(dead);
    QCOMPARE(Run(Link("audio", "song", "t", dead)), QString::fromUtf8(status_text::NoConnection));
    VerifyIdle();
  }

  // A full disk and a file size limit fail the same write; the limit is the one a test can set.
  void fileThatCannotBeWritten() {
    // The old limit and signal handler are saved so both can be restored before any check that
    // could end the test early. SIG_IGN makes the oversized write fail with an error instead of
    // killing the process with SIGXFSZ.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // 100000 bytes is below the 300000 bytes of "song", so the write that crosses the limit fails
    // partway through.
    limited.rlim_cur = 100000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString status = Run(Link("audio", "song", "t"));
    // Restored before the first QCOMPARE, because a failing QCOMPARE returns and would leave the
    // limit on for the remaining tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    QCOMPARE(status, QString::fromUtf8("Nie można zapisać pliku: plik jest za duży."));
    VerifyIdle();
    QVERIFY(!QFileInfo::exists(Downloaded(QStringLiteral("t.mp3"))));
  }

  void earlierFileSurvivesAFailureAndIsReplacedBySuccess() {
    // An earlier file under the target name must survive a failed run untouched and be replaced by
    // the next successful one.
    QVERIFY(QDir(WorkDir->path()).mkpath(QStringLiteral("Pobrane Pliki")));
    QFile earlier(Downloaded(QStringLiteral("t.mp3")));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier file");
    earlier.close();
    QCOMPARE(Run(Link("audio", "cut-a", "t")), QString::fromUtf8(status_text::CutShort));
    QCOMPARE(FileContent(Downloaded(QStringLiteral("t.mp3"))), QByteArray("earlier file"));
    QCOMPARE(Run(Link("audio", "song", "t")), QString::fromUtf8(status_text::Success));
    QCOMPARE(FileContent(Downloaded(QStringLiteral("t.mp3"))), Generated("song", 300000));
  }

  // While a body of announced length arrives the file grows by whole blocks.
  void partFileGrowsInWholeBlocks() {
    // DownloadBtnClick is called directly here, without a mouse click, so the test can start
    // polling at once.
    TMainForm& form = MakeForm(Port);
    form.KovaroUrlEdit->setText(Link("audio", "slow-a", "t"));
    form.DownloadBtnClick();
    const QString part = Downloaded(QStringLiteral("t.mp3.part"));
    QSet<qint64> sizes;
    // Polls the ".part" file every 2 ms while the run lasts, collecting each distinct size it
    // sees.
    while (form.Transfer.Busy) {
      const QFileInfo info(part);
      if (info.exists()) sizes.insert(info.size());
      QTest::qWait(2);
    }
    QCOMPARE(form.StatusBar1->currentMessage(), QString::fromUtf8(status_text::Success));
    // 1200000 bytes at 16384 bytes per 15 ms take about 73 pieces and 1.1 s, about 18 blocks of
    // 65536, so three distinct sizes is a modest floor.
    QVERIFY2(sizes.size() >= 3, qPrintable(QString::number(sizes.size())));
    // Each observed size must be a whole number of 65536-byte blocks, that is four 16384-byte
    // pieces each.
    for (const qint64 size : sizes) QVERIFY2(size % 65536 == 0, qPrintable(QString::number(size)));
    QCOMPARE(FileContent(Downloaded(QStringLiteral("t.mp3"))), Generated("slow-a", 1200000));
  }

  void secondPressStartsNoSecondRun() {
    TMainForm& form = MakeForm(Port);
    form.KovaroUrlEdit->setText(Link("audio", "song", "Druga_proba"));
    // Counts request lines already logged, so only this run's lines are checked.
    const std::size_t before = Sim.RequestLines().size();
    form.DownloadBtnClick();
    // The second call comes while the first run is busy, and it must not start a second run.
    form.DownloadBtnClick();
    QVERIFY(!form.DownloadBtn->isEnabled());
    QVERIFY(form.KovaroUrlEdit->isReadOnly());
    QVERIFY(QTest::qWaitFor([&] { return !form.Transfer.Busy; }, RunTimeoutMs));
    const auto lines = Sim.RequestLines();
    // One run produces exactly three request lines, and the first is the page GET with the title
    // as given.
    QCOMPARE(lines.size() - before, std::size_t{3});
    QCOMPARE(QString::fromStdString(lines[before]),
             QStringLiteral("GET /audio/song/Druga_proba HTTP/1.0"));
  }

  void closingTheWindowStopsTheDownload() {
    TMainForm& form = MakeForm(Port);
    form.KovaroUrlEdit->setText(Link("audio", "slow-a", "t"));
    form.DownloadBtnClick();
    const QString part = Downloaded(QStringLiteral("t.mp3.part"));
    // Waits until the ".part" file has bytes, so the window closes in the middle of a download.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(part).size() > 0; }, RunTimeoutMs));
    // Destroying the form must, before it returns, stop the download, remove the ".part" file and
    // clear both global thread pointers.
    Form.reset();
    QVERIFY(!QFileInfo::exists(part));
    QVERIFY(!QFileInfo::exists(Downloaded(QStringLiteral("t.mp3"))));
    QVERIFY(PrepareThread == nullptr);
    QVERIFY(DownloadThread == nullptr);
  }

  void readOutsShowTheFigures() {
    TMainForm& form = MakeForm(Port);
    // The expected texts are written with '.' and converted to the system decimal point, which
    // main sets to Polish.
    const QString separator = QLocale::system().decimalPoint();
    const auto local = [&](QString text) { return text.replace(QLatin1Char('.'), separator); };
    // The expected figures agree with 1260000/1024000 = 1.2305 and 4608000/1024000 = 4.5.
    form.Transfer.Maximum = 4608000;
    form.ShowProgress(1260000);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(form.Edit2->text(), local("1.2305 MB z 4.5 MB"));
    QCOMPARE(form.Edit4->text(), local("27.3444 %"));
    QCOMPARE(form.DownloadPB->maximum(), 4608000);
    QCOMPARE(form.DownloadPB->value(), 1260000);
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // The percentage appears in the title only while the application is not active.
    QCOMPARE(form.ApplicationTitle(), active ? form.BaseTitle : "27% - " + form.BaseTitle);

    form.Transfer.DownloadSize = 4608000;
    // Timer1Timer adds a second first, so 9 becomes 10. 1260000 bytes over 10 s is 126000 bytes
    // per second, shown as "126 KB/s".
    form.ElapsedSeconds = 9;
    form.Timer1Timer();
    QCOMPARE(form.ElapsedSeconds, 10);
    QCOMPARE(form.Edit3->text(), QStringLiteral("126 KB/s"));
    QCOMPARE(form.Edit6->text(), local("25.9487 s"));

    // Past the maximum the position stops there.
    form.ShowProgress(5000000);
    QCoreApplication::processEvents();
    QCOMPARE(form.Edit4->text(), QStringLiteral("100 %"));
    // A position past the maximum is clamped to 4608000, and the read-out shows 100 %.
    QCOMPARE(form.Transfer.Position.load(), 4608000);

    // A new download counts its seconds from 0 again.
    form.Transfer.Position = 0;
    // Position is reset and the controls unlocked so that the button click below starts a real
    // run.
    form.UnlockControls();
    form.KovaroUrlEdit->setText(Link("audio", "small", "t"));
    form.DownloadBtnClick();
    QCOMPARE(form.ElapsedSeconds, 0);
    // Waits for the short run to end so that cleanup does not tear down a form that is still
    // downloading.
    QVERIFY(QTest::qWaitFor([&] { return !form.Transfer.Busy; }, RunTimeoutMs));
  }
};

int main(int argc, char** argv) {
  // The decimal separator of the read-outs follows the regional settings.
  qputenv("LC_ALL", "pl_PL.UTF-8");
  QApplication app(argc, argv);
  TDownloadWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "download_window_test.moc"
