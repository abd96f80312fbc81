// The window's queue: links handed over while busy, a paste of several links, the page
// "Kolejka", the queue file across a crash, and the keyboard around a download.
#include <signal.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "shell/translations.h"
#include "tests/support/sim_downloads.h"
#include "tests/support/window_controls.h"
#include "tools/service_sim/service_sim.h"

using sim_downloads::FileContent;
using sim_downloads::Generated;

class TQueueTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<sim_downloads::TSimFixture> Sim;
  std::uint16_t Port = 0;
  std::unique_ptr<QTemporaryDir> WorkDir;
  std::unique_ptr<TMainForm> Form;

  QString Link(const QString& key, const QString& title) const {
    return sim_downloads::Link(Port, QStringLiteral("audio"), key, title);
  }
  QString Downloaded(const QString& name) const {
    return WorkDir->filePath(QStringLiteral("Pobrane Pliki/") + name);
  }
  QString QueueFile() const { return WorkDir->filePath(QStringLiteral("state/kovarodl/q.queue")); }

  // Unless told otherwise, the window runs one download at a time, as "Jednocześnie: 1" asks,
  // so that the order of the queue shows.
  TMainForm& MakeForm(const QString& queueFile = {}, int atOnce = 1) {
    TSettings settings = sim_downloads::Settings(Port);
    settings.QueueFile = queueFile;
    Form = std::make_unique<TMainForm>(settings);
    Form->OpenUrl = [](const QUrl&) { return true; };
    Control<QComboBox>(*Form, "AtOnceBox")->setCurrentIndex(atOnce - 1);
    Form->show();
    return *Form;
  }

  // The order in which the files were asked for, by key.
  QStringList FileRequests() const {
    QStringList keys;
    for (const std::string& line : Sim->RequestLines()) {
      const QString text = QString::fromStdString(line);
      if (text.startsWith(QLatin1String("GET /pliki/")))
        keys << text.section(QLatin1Char('/'), 2, 2).section(QLatin1Char(' '), 0, 0);
    }
    return keys;
  }

  // A queue file of one entry, as an earlier session left it.
  void WriteQueueFile(const QJsonObject& entry) const {
    QVERIFY(QDir().mkpath(QFileInfo(QueueFile()).path()));
    QFile file(QueueFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"entries", QJsonArray{entry}}}).toJson());
  }

  static bool Settled(const TMainForm& form) {
    return !form.Busy() && form.Queue().WaitingCount() == 0 && form.Queue().Current() < 0;
  }

  static QList<TDownloadQueue::TState> States(const TMainForm& form) {
    QList<TDownloadQueue::TState> states;
    for (const TDownloadQueue::TEntry& entry : form.Queue().Entries()) states << entry.State;
    return states;
  }

 private slots:
  void initTestCase() {
    // The summary's plural forms come from the Polish catalogue.
    InstallTranslations(QStringLiteral("pl"));
    Sim = std::make_unique<sim_downloads::TSimFixture>(
        std::initializer_list<std::pair<const char*, std::uint64_t>>{{"slow-first", 600000},
                                                                     {"slow-big", 2000000},
                                                                     {"slow-long", 6000000},
                                                                     {"a", 100000},
                                                                     {"b", 100000},
                                                                     {"c", 100000},
                                                                     {"page404-gone", 1000}});
    Port = Sim->Port();
    QVERIFY(Port != 0);
  }

  void init() {
    WorkDir = std::make_unique<QTemporaryDir>();
    QVERIFY(WorkDir->isValid());
    QVERIFY(QDir::setCurrent(WorkDir->path()));
  }

  void cleanup() {
    Form.reset();
    QDir::setCurrent(QDir::tempPath());
    WorkDir.reset();
  }

  // Three at once under one speed limit: "Kolejka" shows each one's percent and speed, the
  // status bar their total, and "Pobieranie" the one chosen on "Kolejka", which its Cancel stops
  // alone; the fourth link takes the place that frees.
  void SeveralAtOnce() {
    TMainForm& form = MakeForm({}, 3);
    // One limit for the three together keeps them running long enough to be watched.
    auto* limit = Control<QComboBox>(form, "SpeedLimitBox");
    limit->setCurrentIndex(limit->findData(QVariant::fromValue<qlonglong>(2000000)));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("slow-long", "Pierwszy"));
    Control<QPushButton>(form, "DownloadBtn")->click();
    form.AcceptLink(Link("slow-big", "Drugi"));
    form.AcceptLink(Link("slow-long", "Trzeci"));
    form.AcceptLink(Link("a", "Czwarty"));
    QCOMPARE(form.Runner().RunningIds().size(), std::size_t{3});
    QCOMPARE(form.Queue().WaitingCount(), 1);
    auto* list = Control<QTreeWidget>(form, "QueueList");
    const auto everyRowTimed = [&] {
      for (int row = 0; row < 3; ++row) {
        const QString state = list->topLevelItem(row)->text(1);
        if (!state.contains(QLatin1Char('%')) || !state.contains(QLatin1String("/s"))) return false;
      }
      return true;
    };
    QVERIFY(QTest::qWaitFor(everyRowTimed, 30000));
    QVERIFY(Control<QLabel>(form, "TotalSpeedLabel")->isVisible());
    QVERIFY(Control<QLabel>(form, "TotalSpeedLabel")->text().startsWith(QStringLiteral("Razem: ")));
    const std::uint64_t first = form.Queue().Entries()[0].Id;
    const std::uint64_t second = form.Queue().Entries()[1].Id;
    QCOMPARE(form.ShownId(), first);
    list->setCurrentItem(list->topLevelItem(1));
    QCOMPARE(form.ShownId(), second);
    // Its figures, not the first one's: the size is the second file's.
    QVERIFY(Control<QLineEdit>(form, "Edit2")
                ->text()
                .endsWith(QString::fromStdString(" z " + SizeText(2000000))));
    Control<QPushButton>(form, "CancelBtn")->click();
    QVERIFY(QTest::qWaitFor([&] { return Settled(form); }, 60000));
    QCOMPARE(States(form),
             (QList<TDownloadQueue::TState>{TDownloadQueue::qsDone, TDownloadQueue::qsCancelled,
                                            TDownloadQueue::qsDone, TDownloadQueue::qsDone}));
    QCOMPARE(FileContent(Downloaded(QStringLiteral("Czwarty.mp3"))), Generated("a", 100000));
    QVERIFY(!Control<QLabel>(form, "TotalSpeedLabel")->isVisible());
  }

  // Links handed to a busy window wait their turn, in order and once each, and all arrive whole.
  void LinksHandedOverWhileBusyAreAllDownloaded() {
    TMainForm& form = MakeForm();
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("slow-first", "Pierwszy"));
    Control<QPushButton>(form, "DownloadBtn")->click();
    QVERIFY(form.Busy());
    const QStringList before = FileRequests();
    form.AcceptLink(Link("a", "A"));
    form.AcceptLink(Link("b", "B"));
    form.AcceptLink(Link("a", "A"));
    form.AcceptLink(Link("c", "C"));
    QCOMPARE(form.Queue().WaitingCount(), 3);
    QCOMPARE(Control<QLabel>(form, "QueueCountLabel")->text(), QStringLiteral("W kolejce: 3"));
    QVERIFY(Control<QLabel>(form, "QueueCountLabel")->isVisible());
    QCOMPARE(Control<QStatusBar>(form, "StatusBar1")
                 ->currentMessage()
                 .contains(QLatin1String("W kolejce")),
             false);

    QTRY_VERIFY_WITH_TIMEOUT(Settled(form), 60000);
    // After the first, each once and in the order handed over.
    QCOMPARE(FileRequests().mid(before.size()).last(3), (QStringList{"a", "b", "c"}));
    QCOMPARE(FileContent(Downloaded("Pierwszy.mp3")), Generated("slow-first", 600000));
    for (const QString key : {"a", "b", "c"})
      QCOMPARE(FileContent(Downloaded(key.toUpper() + ".mp3")),
               Generated(key.toStdString(), 100000));
    QCOMPARE(States(form), QList<TDownloadQueue::TState>(4, TDownloadQueue::qsDone));
    QVERIFY(Control<QLabel>(form, "QueueCountLabel")->isHidden());
  }

  // Two links of one title both arrive, the second under the next name, which its row tells.
  void SameTitleTwiceKeepsBoth() {
    TMainForm& form = MakeForm();
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("slow-first", "Tytul"));
    Control<QPushButton>(form, "DownloadBtn")->click();
    form.AcceptLink(Link("b", "Tytul"));
    QTRY_VERIFY_WITH_TIMEOUT(Settled(form), 60000);
    QCOMPARE(FileContent(Downloaded("Tytul.mp3")), Generated("slow-first", 600000));
    QCOMPARE(FileContent(Downloaded("Tytul (2).mp3")), Generated("b", 100000));
    QCOMPARE(TDownloadQueue::StateText(form.Queue().Entries().at(1)),
             QStringLiteral("pobrany jako: Tytul (2).mp3"));
  }

  // An idle window takes the first link into the field; links after it, before the user starts
  // it, wait behind it. A paste of several links does the same; "Pobierz" starts them all.
  void IdleWindowAndPasteOfSeveralLinks() {
    TMainForm& form = MakeForm();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.AcceptLink(Link("a", "Z_zewnatrz"));
    form.AcceptLink(Link("b", "Za_nim"));
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), Link("a", "Z_zewnatrz"));
    QCOMPARE(form.Queue().WaitingCount(), 1);

    Control<QLineEdit>(form, "KovaroUrlEdit")->clear();
    QGuiApplication::clipboard()->setText(Link("c", "Wklejony_1") + "\n" + Link("a", "Wklejony_2") +
                                          "  \t" + Link("b", "Wklejony_3") + "\n");
    Control<QLineEdit>(form, "KovaroUrlEdit")->setFocus();
    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), Link("c", "Wklejony_1"));
    QCOMPARE(form.Queue().WaitingCount(), 3);
    QVERIFY(Control<QPushButton>(form, "DownloadBtn")->isEnabled());

    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(Settled(form), 60000);
    for (const char* name : {"Za nim", "Wklejony 1", "Wklejony 2", "Wklejony 3"})
      QVERIFY2(QFileInfo::exists(Downloaded(QString::fromUtf8(name) + ".mp3")), name);
    // The paste replaced the field's link; only the links that waited stay.
    QVERIFY(!QFileInfo::exists(Downloaded("Z zewnatrz.mp3")));
    // The field's own link went first, then the queue in its order.
    QCOMPARE(form.Queue().Entries().first().Link, Link("c", "Wklejony_1"));
  }

  // The page "Kolejka": remove with Delete, try a failed one again, clear the finished ones.
  void RemoveRetryClear() {
    TMainForm& form = MakeForm();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("slow-big", "Dlugi"));
    Control<QPushButton>(form, "DownloadBtn")->click();
    form.AcceptLink(Link("page404-gone", "Brak"));
    form.AcceptLink(Link("a", "Usuniety"));
    form.AcceptLink(Link("b", "Zostaje"));
    // The fifth tab is whole, clear of the folder button, and a click on it shows its page.
    const QRect tab = Control<QTabWidget>(form, "PageControl1")->tabBar()->tabRect(4);
    QVERIFY2(Control<QTabWidget>(form, "PageControl1")->tabBar()->mapTo(&form, tab.topRight()).x() <
                 Control<QPushButton>(form, "BitBtn1")->x(),
             qPrintable(QString::number(tab.right())));
    QTest::mouseClick(Control<QTabWidget>(form, "PageControl1")->tabBar(), Qt::LeftButton, {},
                      tab.center());
    QCOMPARE(Control<QTabWidget>(form, "PageControl1")->currentWidget(),
             Control<QWidget>(form, "Kolejka"));
    QCOMPARE(form.height(), 112 + 168);
    QCOMPARE(Control<QTreeWidget>(form, "QueueList")->topLevelItemCount(), 4);
    QVERIFY(Control<QTreeWidget>(form, "QueueList")
                ->topLevelItem(0)
                ->text(1)
                .startsWith(QStringLiteral("pobieranie")));
    QCOMPARE(Control<QTreeWidget>(form, "QueueList")->topLevelItem(2)->text(0),
             QStringLiteral("Usuniety"));
    QCOMPARE(Control<QTreeWidget>(form, "QueueList")->topLevelItem(2)->text(1),
             QStringLiteral("czeka"));
    // The running one cannot be removed.
    Control<QTreeWidget>(form, "QueueList")
        ->setCurrentItem(Control<QTreeWidget>(form, "QueueList")->topLevelItem(0));
    QVERIFY(!Control<QPushButton>(form, "QueueRemoveBtn")->isEnabled());
    Control<QTreeWidget>(form, "QueueList")->setFocus();
    Control<QTreeWidget>(form, "QueueList")
        ->setCurrentItem(Control<QTreeWidget>(form, "QueueList")->topLevelItem(2));
    QTest::keyClick(Control<QTreeWidget>(form, "QueueList"), Qt::Key_Delete);
    QCOMPARE(Control<QTreeWidget>(form, "QueueList")->topLevelItemCount(), 3);
    QCOMPARE(form.Queue().WaitingCount(), 2);

    QTRY_VERIFY_WITH_TIMEOUT(Settled(form), 60000);
    QVERIFY(!QFileInfo::exists(Downloaded("Usuniety.mp3")));
    QCOMPARE(States(form),
             (QList<TDownloadQueue::TState>{TDownloadQueue::qsDone, TDownloadQueue::qsFailed,
                                            TDownloadQueue::qsDone}));
    QCOMPARE(Control<QTreeWidget>(form, "QueueList")->topLevelItem(1)->text(1),
             QStringLiteral("błąd: Nie ma strony pliku (kod 404)."));
    // The size in the progress page's megabytes of 1 024 000 bytes.
    QCOMPARE(Control<QTreeWidget>(form, "QueueList")->topLevelItem(0)->text(2),
             QStringLiteral("1") + QLocale::system().decimalPoint() + QStringLiteral("9531 MB"));

    // Retry puts the failed one back at the end of the queue and starts it.
    Control<QTreeWidget>(form, "QueueList")
        ->setCurrentItem(Control<QTreeWidget>(form, "QueueList")->topLevelItem(1));
    QVERIFY(Control<QPushButton>(form, "QueueRetryBtn")->isEnabled());
    Control<QPushButton>(form, "QueueRetryBtn")->click();
    QVERIFY(form.Busy());
    QTRY_VERIFY_WITH_TIMEOUT(Settled(form), 60000);
    QCOMPARE(form.Queue().Entries().last().State, TDownloadQueue::qsFailed);

    Control<QPushButton>(form, "QueueClearBtn")->click();
    QCOMPARE(form.Queue().Count(), 0);
    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, "Info"));
    QCOMPARE(form.size(), QSize(425, 112));
  }

  // Cancel goes on with the next link; the second control stops and empties the queue.
  void CancelGoesOnStopAllEmpties() {
    TMainForm& form = MakeForm();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("slow-big", "Anulowany"));
    Control<QPushButton>(form, "DownloadBtn")->click();
    form.AcceptLink(Link("slow-big", "Nastepny"));
    form.AcceptLink(Link("a", "Nigdy"));
    QTest::keyClick(&form, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(form.Queue().Current() == 1, 30000);
    QCOMPARE(form.Queue().Entries().first().State, TDownloadQueue::qsCancelled);
    QVERIFY(form.Busy());
    QTest::keyClick(&form, Qt::Key_Escape, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 30000);
    QTest::qWait(0);
    QCOMPARE(form.Queue().WaitingCount(), 0);
    QVERIFY(!form.Busy());
    QVERIFY(!QFileInfo::exists(Downloaded("Nigdy.mp3")));
  }

  // The keyboard around a download: the focus on "Anuluj" while it runs, then on the figures of
  // the page still shown; back on the first page, in the link field with its text selected. The
  // read-outs are read-only and start empty.
  void KeyboardAroundADownload() {
    TMainForm& form = MakeForm();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(QStringLiteral("to nie link"));
    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_Return);
    QCOMPARE(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
             QStringLiteral("To nie jest link do pliku w serwisie."));
    QVERIFY(!form.Busy());

    Control<QLineEdit>(form, "Edit2")->setText(QStringLiteral("stare"));
    Control<QLineEdit>(form, "Edit3")->setText(QStringLiteral("stare"));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("slow-first", "Klawiatura"));
    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_Return);
    QVERIFY(form.Busy());
    QCOMPARE(QApplication::focusWidget(), Control<QPushButton>(form, "CancelBtn"));
    QVERIFY(Control<QLineEdit>(form, "Edit3")->text().isEmpty());
    for (QLineEdit* readOut :
         {Control<QLineEdit>(form, "Edit2"), Control<QLineEdit>(form, "Edit3"),
          Control<QLineEdit>(form, "Edit4"), Control<QLineEdit>(form, "Edit6")})
      QVERIFY(readOut->isReadOnly());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 30000);
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(form, "Edit2"));
    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, "KovaroDL"));
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(form, "KovaroUrlEdit"));
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->selectedText(),
             Link("slow-first", "Klawiatura"));
  }

  // The queue file: a running download and the waiting links survive kill -9; the next start
  // shows them, the interrupted one first, and starts nothing until the user's "Pobierz", which
  // resumes the interrupted file from the end its identity recorded instead of starting it over.
  void QueueSurvivesKillAndResumes() {
    const QString state = WorkDir->filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(state));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QString::number(Port));
    env.insert(QStringLiteral("KOVARODL_SIM_CLICK"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    // A speed limit the developer chose never slows the test down.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), state);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), state);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(WorkDir->path());
    // One at a time, so that two links still wait when the first is killed.
    QVERIFY(QDir().mkpath(state + "/kovarodl"));
    QFile config(state + "/kovarodl/kovarodl.conf");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Download]\nAtOnce=1\n");
    config.close();
    program.start(QStringLiteral(KOVARODL_SIM_EXE),
                  {Link("slow-long", "Przerwany"), Link("a", "Drugi"), Link("b", "Trzeci")});
    const QString info = Downloaded(".Przerwany.mp3.part.info");
    const QRegularExpression recorded(QStringLiteral("\\nranges=0-([0-9]+)\\n"));
    const auto recordedEnd = [&] {
      QFile file(info);
      if (!file.open(QIODevice::ReadOnly)) return QString();
      return recorded.match(QString::fromLatin1(file.readAll())).captured(1);
    };
    QVERIFY(QTest::qWaitFor([&] { return !recordedEnd().isEmpty(); }, 30000));
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(10000));
    const QString kept = recordedEnd();
    QVERIFY(kept.toLongLong() < 6000000);

    QStringList queueFiles = QDir(state + "/kovarodl").entryList({"*.queue"}, QDir::Files);
    QCOMPARE(queueFiles.size(), 1);
    const int requests = FileRequests().size();
    TMainForm& form = MakeForm(state + "/kovarodl/" + queueFiles.first());
    QCOMPARE(form.Queue().Count(), 3);
    QCOMPARE(form.Queue().Entries().first().Link, Link("slow-long", "Przerwany"));
    QCOMPARE(form.Queue().WaitingCount(), 3);
    QVERIFY(!form.Busy());
    QCOMPARE(Control<QLabel>(form, "QueueCountLabel")->text(), QStringLiteral("W kolejce: 3"));
    // Whatever the window posted for itself while starting has run once this later timer fires.
    bool drained = false;
    QTimer::singleShot(0, &form, [&drained] { drained = true; });
    QTRY_VERIFY(drained);
    QVERIFY(!form.Busy());
    QCOMPARE(form.Queue().Current(), -1);
    QCOMPARE(FileRequests().size(), requests);

    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, "Kolejka"));
    Control<QPushButton>(form, "QueueStartBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(Settled(form), 60000);
    const std::vector<std::string> ranges = Sim->FileRangeHeaders("slow-long");
    QVERIFY(ranges.size() >= 2);
    QCOMPARE(QString::fromStdString(ranges.back()), QStringLiteral("bytes=%1-").arg(kept));
    QCOMPARE(FileContent(Downloaded("Przerwany.mp3")), Generated("slow-long", 6000000));
    QCOMPARE(FileContent(Downloaded("Drugi.mp3")), Generated("a", 100000));
    QCOMPARE(FileContent(Downloaded("Trzeci.mp3")), Generated("b", 100000));
  }

  // A later start with several links hands each over to the running copy, in order.
  void LaterStartHandsOverEveryLink() {
    const QString runtime = WorkDir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    TSingleInstanceGuard first(QStringLiteral("KovaroDL"), runtime);
    QVERIFY(first.IsFirst());
    first.Listen();
    QStringList received;
    connect(&first, &TSingleInstanceGuard::MessageReceived, this,
            [&received](const QString& link) { received << link; });
    QProcess later;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The sender recognises the links under the simulator's address.
    env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QString::number(Port));
    later.setProcessEnvironment(env);
    const QStringList links{Link("a", "Jeden"), Link("b", "Dwa"), Link("c", "Trzy")};
    later.start(QStringLiteral(KOVARODL_SIM_EXE), links);
    QVERIFY(QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(later.exitCode(), 0);
    QTRY_COMPARE(received, links);
  }

  // Restored links wait for "Pobierz" on the page "Kolejka": a link handed over in this run goes
  // on by itself after the one started, the restored one stays until the user starts it.
  void RestoredLinksWaitForTheUser() {
    WriteQueueFile({{"link", Link("a", "Przerwany")},
                    {"folder", QDir(WorkDir->path()).filePath("Pobrane Pliki")},
                    {"state", "downloading"}});
    TMainForm& form = MakeForm(QueueFile());
    QCOMPARE(form.Queue().WaitingCount(), 1);
    const qsizetype before = FileRequests().size();
    form.AcceptLink(Link("slow-first", "Nowy"));
    Control<QPushButton>(form, "DownloadBtn")->click();
    QVERIFY(form.Busy());
    form.AcceptLink(Link("b", "Podany"));
    const auto stateOf = [&form](const QString& link) {
      for (const TDownloadQueue::TEntry& entry : form.Queue().Entries())
        if (entry.Link == link) return entry.State;
      return TDownloadQueue::qsCancelled;
    };
    QTRY_VERIFY_WITH_TIMEOUT(stateOf(Link("b", "Podany")) == TDownloadQueue::qsDone &&
                                 !form.Busy() && !form.Runner().ContinuePending(),
                             60000);
    QCOMPARE(stateOf(Link("slow-first", "Nowy")), TDownloadQueue::qsDone);
    QCOMPARE(stateOf(Link("a", "Przerwany")), TDownloadQueue::qsWaiting);
    QCOMPARE(FileRequests().mid(before), (QStringList{"slow-first", "b"}));

    Control<QPushButton>(form, "QueueStartBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(Settled(form), 60000);
    QCOMPARE(FileContent(Downloaded("Przerwany.mp3")), Generated("a", 100000));
  }

  // A queue file that cannot be written is told on the status bar once, until a save succeeds
  // again; the window goes on with the queue in memory.
  void FailedSaveIsToldOnce() {
    const QString blocker = QueueFile() + QStringLiteral(".tmp/folder");
    QVERIFY(QDir().mkpath(blocker));
    TMainForm& form = MakeForm(QueueFile());
    auto* status = Control<QStatusBar>(form, "StatusBar1");
    const QString told = QStringLiteral("Nie można zapisać kolejki: pod tą nazwą jest folder.");
    form.AcceptLink(Link("a", "Pierwszy"));
    QTRY_COMPARE(status->currentMessage(), told);
    status->showMessage(QStringLiteral("inny tekst"));
    form.AcceptLink(Link("b", "Drugi"));
    QTRY_VERIFY(!form.Queue().SavePending());
    QCOMPARE(status->currentMessage(), QStringLiteral("inny tekst"));
    QCOMPARE(form.Queue().WaitingCount(), 1);

    QVERIFY(QDir(QueueFile() + QStringLiteral(".tmp")).removeRecursively());
    form.AcceptLink(Link("c", "Trzeci"));
    QTRY_VERIFY(!form.Queue().SavePending());
    QVERIFY(QFileInfo(QueueFile()).isFile());
    QVERIFY(QDir().mkpath(blocker));
    form.AcceptLink(Link("b", "Czwarty"));
    QTRY_COMPARE(status->currentMessage(), told);
  }

  // A damaged queue file is set aside, not deleted, and the window says so.
  void DamagedQueueFileIsSetAside() {
    QVERIFY(QDir().mkpath(QFileInfo(QueueFile()).path()));
    QFile file(QueueFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"entries\": [{\"link\": ");
    file.close();
    TMainForm& form = MakeForm(QueueFile());
    QCOMPARE(form.Queue().Count(), 0);
    QVERIFY(Control<QStatusBar>(form, "StatusBar1")
                ->currentMessage()
                .contains(QStringLiteral("uszkodzony")));
    QVERIFY(!QFileInfo::exists(QueueFile()));
    QFile aside(form.Queue().SetAsidePath());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), QByteArray("{\"entries\": [{\"link\": "));
    // The next change writes a new, whole file, with the link offered in the field first.
    form.AcceptLink(Link("a", "Nowy"));
    form.AcceptLink(Link("b", "Drugi"));
    QTRY_VERIFY(!form.Queue().SavePending());
    TDownloadQueue reread(QueueFile());
    QCOMPARE(reread.Load(), TDownloadQueue::lrLoaded);
    QCOMPARE(reread.Count(), 2);
    QCOMPARE(reread.Entries().first().Link, Link("a", "Nowy"));
    QCOMPARE(reread.Entries().last().Link, Link("b", "Drugi"));
    QCOMPARE(reread.Entries().last().Folder, QDir(WorkDir->path()).filePath("Pobrane Pliki"));
  }

  // An entry a later version wrote costs only that entry, and the window says so.
  void UnknownKindIsToldAndTheRestRestored() {
    const auto entry = [this](const char* key, const char* state, const char* kind) {
      return QJsonObject{{"link", Link(QLatin1String(key), "T")},
                         {"folder", WorkDir->filePath("Pobrane Pliki")},
                         {"state", QLatin1String(state)},
                         {"kind", QLatin1String(kind)}};
    };
    QVERIFY(QDir().mkpath(QFileInfo(QueueFile()).path()));
    QFile file(QueueFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QJsonDocument(QJsonObject{{"entries", QJsonArray{entry("a", "failed", "z-przyszlosci"),
                                                         entry("b", "failed", "cut-short")}}})
            .toJson());
    file.close();
    TMainForm& form = MakeForm(QueueFile());
    QCOMPARE(form.Queue().Count(), 1);
    QCOMPARE(form.Queue().Entries().first().Link, Link("b", "T"));
    QCOMPARE(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
             QStringLiteral("Pominięto 1 wpis kolejki nieznany tej wersji programu."));
  }

  void SummaryCountsInPolish_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << 0 << "Pobrano 1 plik";
    QTest::newRow("2") << 2 << 0 << "Pobrano 2 pliki";
    QTest::newRow("5, 1 failed") << 5 << 1 << "Pobrano 5 plików, 1 nie udało się";
    QTest::newRow("12") << 12 << 0 << "Pobrano 12 plików";
    QTest::newRow("22, 3 failed") << 22 << 3 << "Pobrano 22 pliki, 3 nie udały się";
    QTest::newRow("0, 2 failed") << 0 << 2 << "Pobrano 0 plików, 2 nie udały się";
    QTest::newRow("114") << 114 << 0 << "Pobrano 114 plików";
  }

  void SummaryCountsInPolish() {
    QFETCH(int, done);
    QFETCH(int, failed);
    QFETCH(QString, text);
    QCOMPARE(QueueSummary(done, failed), text);
  }
};

QTEST_MAIN(TQueueTest)
#include "queue_test.moc"
