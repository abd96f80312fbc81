// Progress and the run's end outside the window, watched on a private session bus.
#include "shell/desktop_services.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <string>

#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/translations.h"
#include "tests/support/sim_downloads.h"
#include "tests/support/window_controls.h"
#include "tools/service_sim/service_sim.h"

namespace {

const QString Uri = QStringLiteral("application://org.example.kovarodl.desktop");

// A session bus of the test's own, with no services to activate. Started by main() while the
// process has no other thread: ThreadSanitizer cannot follow a process started from a process
// with threads.
class TPrivateBus {
 public:
  TPrivateBus() {
    if (!Dir_.isValid()) return;
    const QString config = Dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    // Everyone on it may own names and watch every message; the test is alone on it.
    file.write(QStringLiteral("<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(Dir_.path())
                   .toUtf8());
    file.close();
    const std::string option = "--config-file=" + config.toStdString();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    Pid_ = ::fork();
    if (Pid_ == 0) {
      // The bus goes with the test, even when the test dies.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      // As root the daemon complains that it cannot raise its file limit; it runs all the same.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execlp("dbus-daemon", "dbus-daemon", option.c_str(), "--print-address", "--nofork",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    while (Pid_ > 0 && ::poll(&ready, 1, 10000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    ::close(out[0]);
    Address_ = QString::fromStdString(line);
  }
  ~TPrivateBus() {
    if (Pid_ <= 0) return;
    ::kill(Pid_, SIGTERM);
    ::waitpid(Pid_, nullptr, 0);
  }
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;
  QString Address() const { return Address_; }

 private:
  QTemporaryDir Dir_;
  pid_t Pid_ = -1;
  QString Address_;
};

}  // namespace

// Plays the notification server: records every Notify call.
class TFakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct TCall {
    QString AppName;
    QString Icon;
    QString Summary;
    QString Body;
    QVariantMap Hints;
  };
  QStringList Capabilities{QStringLiteral("body")};
  QList<TCall> Calls;
  // Every notification begins with this query, sent at once; Notify follows its answer.
  int CapabilityQueries = 0;

 public slots:
  QStringList GetCapabilities() {
    ++CapabilityQueries;
    return Capabilities;
  }
  uint Notify(const QString& appName, uint /*replacesId*/, const QString& icon,
              const QString& summary, const QString& body, const QStringList& /*actions*/,
              const QVariantMap& hints, int /*timeout*/) {
    Calls.append({appName, icon, summary, body, hints});
    return static_cast<uint>(Calls.size());
  }
};

// Records the launcher-entry signals seen on the bus.
class TLauncherWatcher : public QObject {
  Q_OBJECT

 public:
  struct TUpdate {
    QString Uri;
    double Progress = -1;
    bool Visible = false;
  };
  QList<TUpdate> Updates;

 public slots:
  void Update(const QString& uri, const QVariantMap& properties) {
    Updates.append({uri, properties.value(QStringLiteral("progress"), -1.0).toDouble(),
                    properties.value(QStringLiteral("progress-visible")).toBool()});
  }
};

// Qt's D-Bus thread may touch them until the process ends, so they live as long.
TFakeNotifications* const SharedNotifications = new TFakeNotifications;
TLauncherWatcher* const SharedWatcher = new TLauncherWatcher;

class TDesktopServicesTest : public QObject {
  Q_OBJECT

 private:
  const QString BusAddress;
  std::unique_ptr<kovaro::sim::TServiceSim> Sim;
  std::uint16_t Port = 0;
  QTemporaryDir WorkDir;
  TFakeNotifications& Notifications = *SharedNotifications;
  TLauncherWatcher& Watcher = *SharedWatcher;
  const QString WatcherConnection = QStringLiteral("watcher");

 public:
  explicit TDesktopServicesTest(QString busAddress) : BusAddress(std::move(busAddress)) {}

  QString Link(const QString& key, const QString& title) const {
    return sim_downloads::Link(Port, QStringLiteral("audio"), key, title);
  }

  std::unique_ptr<TMainForm> MakeForm(bool active) {
    auto form = std::make_unique<TMainForm>(sim_downloads::Settings(Port));
    form->ApplicationActive = [active] { return active; };
    return form;
  }

  // Starts a run as a user would; false when it did not end in time.
  static bool Run(TMainForm& form, const QString& link) {
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(link);
    if (!Control<QPushButton>(form, "DownloadBtn")->isEnabled()) return false;
    Control<QPushButton>(form, "DownloadBtn")->click();
    return QTest::qWaitFor([&] { return !form.Busy(); }, 30000);
  }

  // Two launcher updates (a progress and its end) sent behind everything the window has sent so
  // far; once they have come, whatever the window sent before has come too (one connection, one
  // order), and no progress is left on show.
  bool BusBarrier(TMainForm& form) {
    const qsizetype seen = Watcher.Updates.size();
    form.ShowProgressOutside(1, 1000);
    form.ShowEndOutside({}, {}, false);
    return QTest::qWaitFor([&] { return Watcher.Updates.size() == seen + 2; }, 10000);
  }

 private slots:
  void initTestCase() {
    // The queue summary's plural forms come from the Polish catalogue.
    InstallTranslations(QStringLiteral("pl"));
    QVERIFY2(BusAddress.startsWith(QStringLiteral("unix:")), "dbus-daemon did not start");
    QDBusConnection watcher = QDBusConnection::connectToBus(BusAddress, WatcherConnection);
    QVERIFY(watcher.isConnected());
    QVERIFY(
        watcher.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                        QStringLiteral("Update"), &Watcher, SLOT(Update(QString, QVariantMap))));
    QVERIFY(watcher.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &Notifications,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(watcher.registerService(QStringLiteral("org.freedesktop.Notifications")));

    Sim = std::make_unique<kovaro::sim::TServiceSim>(kovaro::sim::TSimOptions{16384, 5});
    Sim->AddGenerated("slow-song", 600000);
    Sim->AddGenerated("page404-a", 10);
    Port = Sim->Start(0);
    QVERIFY(Port != 0);
    QVERIFY(WorkDir.isValid());
    QVERIFY(QDir::setCurrent(WorkDir.path()));
  }

  void cleanupTestCase() { QDBusConnection::disconnectFromBus(WatcherConnection); }

  void init() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", BusAddress.toUtf8());
    Notifications.Calls.clear();
    Notifications.CapabilityQueries = 0;
    Notifications.Capabilities = {QStringLiteral("body")};
    Watcher.Updates.clear();
  }

  void RunEndsOutsideTheWindow_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("body");  // empty: no notification
    QTest::addColumn<bool>("progress");
    QTest::newRow("success, not active")
        << "slow-song"
        << "My_Song" << false << false << "Pobrano: My Song.mp3" << true;
    QTest::newRow("success, active") << "slow-song"
                                     << "My_Song" << true << false << "" << true;
    QTest::newRow("markup escaped")
        << "slow-song"
        << "Rock_&_Roll" << false << true << "Pobrano: Rock &amp; Roll.mp3" << true;
    QTest::newRow("failure, not active")
        << "page404-a"
        << "Gone" << false << false
        << QStringLiteral("Nie pobrano: Gone.mp3\nNie ma strony pliku (kod 404).") << false;
  }

  // The taskbar progress rises while the file arrives and goes at the end of the run; a
  // notification tells the end only while the program is not active.
  void RunEndsOutsideTheWindow() {
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(bool, active);
    QFETCH(bool, markup);
    QFETCH(QString, body);
    QFETCH(bool, progress);
    if (markup) Notifications.Capabilities.append(QStringLiteral("body-markup"));
    auto form = MakeForm(active);
    QVERIFY(Run(*form, Link(key, title)));

    if (progress) {
      QTRY_VERIFY(!Watcher.Updates.isEmpty() && !Watcher.Updates.last().Visible);
      const auto& updates = Watcher.Updates;
      QVERIFY2(updates.size() >= 3, "expected progress on the way, not only its end");
      // The first may come as the body begins, before its first byte: 0, then a strict rise.
      double last = -1;
      for (qsizetype i = 0; i + 1 < updates.size(); ++i) {
        QCOMPARE(updates[i].Uri, Uri);
        QVERIFY(updates[i].Visible);
        QVERIFY(updates[i].Progress > last && updates[i].Progress <= 1.0);
        last = updates[i].Progress;
      }
      QVERIFY(last > 0.9);
      QCOMPARE(updates.last().Uri, Uri);
    }

    if (!body.isEmpty()) {
      QTRY_COMPARE(Notifications.Calls.size(), 1);
      const TFakeNotifications::TCall& call = Notifications.Calls.first();
      QCOMPARE(call.Summary, QStringLiteral("KovaroDL"));
      QCOMPARE(call.Body, body);
      QCOMPARE(call.AppName, QStringLiteral("KovaroDL"));
      QCOMPARE(call.Hints.value(QStringLiteral("desktop-entry")).toString(),
               QStringLiteral("org.example.kovarodl"));
    }
    const qsizetype updates = Watcher.Updates.size();
    QVERIFY(BusBarrier(*form));
    QCOMPARE(Notifications.CapabilityQueries, body.isEmpty() ? 0 : 1);
    QCOMPARE(Notifications.Calls.size(), body.isEmpty() ? 0 : 1);
    QCOMPARE(Watcher.Updates.size(), updates + 2);
    if (!progress) QCOMPARE(updates, 0);
  }

  // Several downloads of the queue are told once, when the queue runs empty, not file by file;
  // the taskbar progress goes at the end.
  void QueueEndsInOneNotification() {
    auto form = MakeForm(false);
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(Link("slow-song", "Pierwszy"));
    Control<QPushButton>(form, "DownloadBtn")->click();
    form->AcceptLink(Link("page404-a", "Brak"));
    form->AcceptLink(Link("slow-song", "Trzeci"));
    QVERIFY(QTest::qWaitFor(
        [&] {
          return !form->Busy() && form->Queue().WaitingCount() == 0 && form->Queue().Current() < 0;
        },
        60000));
    QTRY_COMPARE(Notifications.Calls.size(), 1);
    QCOMPARE(Notifications.Calls.first().Body, QStringLiteral("Pobrano 2 pliki, 1 nie udało się"));
    QTRY_VERIFY(!Watcher.Updates.isEmpty() && !Watcher.Updates.last().Visible);
    QVERIFY(BusBarrier(*form));
    QCOMPARE(Notifications.CapabilityQueries, 1);
    QCOMPARE(Notifications.Calls.size(), 1);
  }

  // A window closed during a run leaves no progress on the taskbar.
  void ClosingWindowClearsProgress() {
    auto form = MakeForm(false);
    form->ShowProgressOutside(1, 2);
    QTRY_COMPARE(Watcher.Updates.size(), 1);
    QVERIFY(Watcher.Updates.first().Visible);
    form.reset();
    QTRY_COMPARE(Watcher.Updates.size(), 2);
    QVERIFY(!Watcher.Updates.last().Visible);
    QCOMPARE(Watcher.Updates.last().Uri, Uri);
  }

  void WithoutBusOrServiceNothingHappens_data() {
    QTest::addColumn<QString>("address");  // "-": no variable at all
    QTest::newRow("no bus") << "-";
    QTest::newRow("bus gone") << "unix:path=/nonexistent/kovarodl-bus";
    QTest::newRow("bus disabled") << "disabled:";
    QTest::newRow("bus without notification service") << "ours";
  }

  // Nothing is printed, nothing waits, and the window goes on as before.
  void WithoutBusOrServiceNothingHappens() {
    QFETCH(QString, address);
    QTemporaryDir runtime;  // a runtime folder without a bus in it
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const bool ours = address == QLatin1String("ours");
    QDBusConnection watcher(WatcherConnection);
    if (address == QLatin1String("-")) {
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else if (ours) {
      QVERIFY(watcher.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    } else {
      qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }

    static QStringList printed;
    printed.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { printed.append(text); });
    QElapsedTimer clock;
    clock.start();
    qint64 elapsed = 0;
    {
      auto form = MakeForm(false);
      form->ShowProgressOutside(1, 3);
      form->ShowProgressOutside(2, 3);
      form->ShowEndOutside(QStringLiteral("a.mp3"),
                           QStringLiteral("Pobieranie zakończone sukcesem!"), true);
      elapsed = clock.elapsed();
      // The answer to the capabilities query has been handled: its watcher is gone.
      QTRY_VERIFY(form->findChildren<QDBusPendingCallWatcher*>().isEmpty());
      if (ours) QTRY_COMPARE(Watcher.Updates.size(), 3);
    }
    qInstallMessageHandler(previous);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (ours) QVERIFY(watcher.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QCOMPARE(printed, QStringList());
    QVERIFY2(elapsed < 1000, "the calls waited for the bus");
    QVERIFY(Notifications.Calls.isEmpty());
    // Only the bus that works carries the progress and its end.
    QCOMPARE(Watcher.Updates.size(), ours ? 3 : 0);
  }
};

int main(int argc, char** argv) {
  const TPrivateBus bus;
  QApplication app(argc, argv);
  TDesktopServicesTest test(bus.Address());
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "desktop_services_test.moc"
