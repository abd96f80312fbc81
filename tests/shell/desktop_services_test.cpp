// Progress and the run's end outside the window, watched on a private session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "shell/a_code_main.h"
#include "shell/desktop_services.h"
#include "tools/service_sim/service_sim.h"

namespace {

const QString Uri = QStringLiteral("application://org.example.kovarodl.desktop");

// A session bus of the test's own, with no services to activate.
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
    // As root the daemon complains that it cannot raise its file limit; it runs all the same.
    Daemon_.setStandardErrorFile(QProcess::nullDevice());
    Daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                   QStringLiteral("--nofork")});
    if (!Daemon_.waitForStarted()) return;
    while (!Daemon_.canReadLine() && Daemon_.waitForReadyRead(10000)) {
    }
    Address_ = QString::fromUtf8(Daemon_.readLine()).trimmed();
  }
  ~TPrivateBus() {
    Daemon_.terminate();
    if (!Daemon_.waitForFinished(5000)) Daemon_.kill();
  }
  QString Address() const { return Address_; }

 private:
  QTemporaryDir Dir_;
  QProcess Daemon_;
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

 public slots:
  QStringList GetCapabilities() { return Capabilities; }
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

class TDesktopServicesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TPrivateBus> Bus;
  std::unique_ptr<kovaro::sim::TServiceSim> Sim;
  std::uint16_t Port = 0;
  QTemporaryDir WorkDir;
  TFakeNotifications Notifications;
  TLauncherWatcher Watcher;
  const QString WatcherConnection = QStringLiteral("watcher");

  QString Link(const QString& key, const QString& title) const {
    return QStringLiteral("http://127.0.0.1:%1/audio/%2/%3").arg(Port).arg(key, title);
  }

  std::unique_ptr<TMainForm> MakeForm(bool active) {
    TSettings settings;
    settings.ServiceDomain = "0.0.1:" + std::to_string(Port);
    auto form = std::make_unique<TMainForm>(settings);
    form->ApplicationActive = [active] { return active; };
    return form;
  }

  // Starts a run as a user would; false when it did not end in time.
  static bool Run(TMainForm& form, const QString& link) {
    form.KovaroUrlEdit->setText(link);
    if (!form.DownloadBtn->isEnabled()) return false;
    form.DownloadBtn->click();
    return QTest::qWaitFor([&] { return !form.Busy(); }, 30000);
  }

 private slots:
  void initTestCase() {
    Bus = std::make_unique<TPrivateBus>();
    QVERIFY2(Bus->Address().startsWith(QStringLiteral("unix:")), "dbus-daemon did not start");
    QDBusConnection watcher = QDBusConnection::connectToBus(Bus->Address(), WatcherConnection);
    QVERIFY(watcher.isConnected());
    QVERIFY(watcher.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                            QStringLiteral("Update"), &Watcher,
                            SLOT(Update(QString, QVariantMap))));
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

  void cleanupTestCase() {
    QDBusConnection::disconnectFromBus(WatcherConnection);
    Bus.reset();
  }

  void init() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", Bus->Address().toUtf8());
    Notifications.Calls.clear();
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
    QTest::newRow("success, not active") << "slow-song" << "My_Song" << false << false
                                         << "Pobrano: My Song.mp3" << true;
    QTest::newRow("success, active") << "slow-song" << "My_Song" << true << false << "" << true;
    QTest::newRow("markup escaped") << "slow-song" << "Rock_&_Roll" << false << true
                                    << "Pobrano: Rock &amp; Roll.mp3" << true;
    QTest::newRow("failure, not active")
        << "page404-a" << "Gone" << false << false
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
      double last = 0;
      for (qsizetype i = 0; i + 1 < updates.size(); ++i) {
        QCOMPARE(updates[i].Uri, Uri);
        QVERIFY(updates[i].Visible);
        QVERIFY(updates[i].Progress > last && updates[i].Progress <= 1.0);
        last = updates[i].Progress;
      }
      QVERIFY(last > 0.9);
      QCOMPARE(updates.last().Uri, Uri);
    }

    if (body.isEmpty()) {
      QTest::qWait(300);
      QVERIFY(Notifications.Calls.isEmpty());
    } else {
      QTRY_COMPARE(Notifications.Calls.size(), 1);
      const TFakeNotifications::TCall& call = Notifications.Calls.first();
      QCOMPARE(call.Summary, QStringLiteral("KovaroDL"));
      QCOMPARE(call.Body, body);
      QCOMPARE(call.AppName, QStringLiteral("KovaroDL"));
      QCOMPARE(call.Hints.value(QStringLiteral("desktop-entry")).toString(),
               QStringLiteral("org.example.kovarodl"));
    }
    if (!progress) QVERIFY(Watcher.Updates.isEmpty());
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
    QTest::newRow("bus without notification service") << "private";
  }

  // Nothing is printed, nothing waits, and the window goes on as before.
  void WithoutBusOrServiceNothingHappens() {
    QFETCH(QString, address);
    QTemporaryDir runtime;  // a runtime folder without a bus in it
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    std::unique_ptr<TPrivateBus> otherBus;
    if (address == QLatin1String("-")) {
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else if (address == QLatin1String("private")) {
      otherBus = std::make_unique<TPrivateBus>();
      qputenv("DBUS_SESSION_BUS_ADDRESS", otherBus->Address().toUtf8());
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
      form->ShowEndOutside(QStringLiteral("a.mp3"), QStringLiteral("Pobieranie zakończone sukcesem!"), true);
      elapsed = clock.elapsed();
      QTest::qWait(500);
    }
    qInstallMessageHandler(previous);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    QCOMPARE(printed, QStringList());
    QVERIFY2(elapsed < 1000, "the calls waited for the bus");
    QVERIFY(Notifications.Calls.isEmpty());
    QVERIFY(Watcher.Updates.isEmpty());
  }
};

QTEST_MAIN(TDesktopServicesTest)
#include "desktop_services_test.moc"
