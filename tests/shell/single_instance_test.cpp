#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>

#include "shell/single_instance.h"

class TSingleInstanceTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> Dir;
  // A name of its own for every test, so runs in parallel never meet.
  QString Name;

  // The real program with its lock and socket in the test's folder, in a working folder of its own.
  void StartProgram(QProcess& process) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(Dir->path());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(KOVARODL_EXE), QStringList{});
    QVERIFY(process.waitForStarted());
  }

  static bool Listening(const QString& socketPath) {
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    return probe.waitForConnected(200);
  }

  // A further copy started while `running` runs ends at once with 0 and leaves it running.
  void ExpectSecondStartEnds(const QProcess& running) {
    QProcess second;
    StartProgram(second);
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(running.state(), QProcess::Running);
  }

 private slots:
  void init() {
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Name = QStringLiteral("KovaroDLTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  }

  void cleanup() { Dir.reset(); }

  void SecondCopyIsToldApartAndItsMessageArrives() {
    auto first = std::make_unique<TSingleInstanceGuard>(Name, Dir->path());
    QVERIFY(first->IsFirst());
    first->Listen();
    QSignalSpy received(first.get(), &TSingleInstanceGuard::MessageReceived);

    TSingleInstanceGuard second(Name, Dir->path());
    QVERIFY(!second.IsFirst());
    QVERIFY(second.Notify(2000));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(first->MessagesReceived(), 1);

    // Another name or another folder is another instance.
    QVERIFY(TSingleInstanceGuard(Name + QStringLiteral("x"), Dir->path()).IsFirst());

    first.reset();
    TSingleInstanceGuard next(Name, Dir->path());
    QVERIFY(next.IsFirst());
  }

  // A process started by the first copy (a file manager, a browser) must not keep the lock.
  void ChildProcessDoesNotInheritTheLock() {
    auto first = std::make_unique<TSingleInstanceGuard>(Name, Dir->path());
    QVERIFY(first->IsFirst());
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(child.waitForStarted());
    first.reset();
    const bool nextIsFirst = TSingleInstanceGuard(Name, Dir->path()).IsFirst();
    child.kill();
    child.waitForFinished();
    QVERIFY(nextIsFirst);
  }

  void UnusableFolderCountsAsFirst() {
    TSingleInstanceGuard guard(Name, Dir->filePath(QStringLiteral("missing")));
    QVERIFY(guard.IsFirst());
    QVERIFY(!guard.Notify(200));
  }

  // The program itself: a second start ends with 0 and leaves the first running; a first copy
  // that was killed leaves a socket behind but blocks no later start.
  void ProgramSecondStartAndCrashedFirstCopy() {
    const QString socket = TSingleInstanceGuard::ServerNameFor(QStringLiteral("KovaroDL"), Dir->path());
    QProcess first;
    StartProgram(first);
    QTRY_VERIFY_WITH_TIMEOUT(Listening(socket), 20000);

    ExpectSecondStartEnds(first);
    if (QTest::currentTestFailed()) return;
    QVERIFY(QFileInfo(Dir->filePath(QStringLiteral("Pobrane Pliki"))).isDir());

    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(QFileInfo::exists(socket));

    QProcess restarted;
    StartProgram(restarted);
    // A probe by connection: taking the lock here could race the program for it.
    QTRY_VERIFY_WITH_TIMEOUT(Listening(socket), 20000);
    ExpectSecondStartEnds(restarted);
    restarted.terminate();
    if (!restarted.waitForFinished(10000)) restarted.kill();
  }
};

QTEST_GUILESS_MAIN(TSingleInstanceTest)
#include "single_instance_test.moc"
