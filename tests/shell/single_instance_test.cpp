#include "shell/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "shell/download_queue.h"
#include "shell/settings_config.h"
#include "tests/support/hand_over.h"

class TSingleInstanceTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> Dir;
  // A name of its own for every test, so runs in parallel never meet.
  QString Name;

  // The real program with its lock, socket and queue file in the test's folder, in a working
  // folder of its own.
  void StartProgram(QProcess& process, const QStringList& arguments = {},
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir->path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), Dir->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(Dir->path());
    process.setProcessChannelMode(channels);
    process.start(QStringLiteral(KOVARODL_EXE), arguments);
    QVERIFY(process.waitForStarted());
  }

  static QString ServiceLink(const char* title) {
    return QStringLiteral("http://user1.%1/audio/K1/%2")
        .arg(QLatin1String(kovaro::config::ServiceDomain), QLatin1String(title));
  }

  // The real program as the first copy, once it listens.
  void StartFirstCopy(QProcess& first) {
    StartProgram(first);
    const QString socket =
        TSingleInstanceGuard::ServerNameFor(QStringLiteral("KovaroDL"), Dir->path());
    QTRY_VERIFY_WITH_TIMEOUT(Listening(socket), 20000);
  }

  // The program's queue file in the test's folder.
  QString QueueFilePath() const {
    return Dir->filePath(QStringLiteral("kovarodl/") +
                         TSingleInstanceGuard::KeyFor(QStringLiteral("KovaroDL")) +
                         QStringLiteral(".queue"));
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
    QCOMPARE(HandOverFromLaterCopy(Name, Dir->path(), {QString()}), 1);
    QCOMPARE(received.count(), 1);
    QCOMPARE(first->MessagesReceived(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QString());
    // A link travels with the message, without the blanks at its ends.
    QCOMPARE(
        HandOverFromLaterCopy(Name, Dir->path(),
                              {QStringLiteral(" http://user1.example.com/audio/Xy12Ab/Zażółć\n")}),
        1);
    QCOMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toString(),
             QStringLiteral("http://user1.example.com/audio/Xy12Ab/Zażółć"));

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

  void RawMessages_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("piece");          // written in pieces of this size; 0: at once
    QTest::addColumn<QStringList>("links");  // those taken, each acknowledged
    const QByteArray head = "KovaroDL\n";
    const QByteArray largest = head + QByteArray(8192 - head.size() - 1, 'a') + '\n';
    const QByteArray tooLong = head + QByteArray(8192 - head.size(), 'a') + '\n';
    QTest::newRow("link") << head + "http://a/b\n" << 0 << QStringList{"http://a/b"};
    QTest::newRow("no link") << head + "\n" << 0 << QStringList{""};
    QTest::newRow("in pieces") << head + "http://a/b\n" << 3 << QStringList{"http://a/b"};
    QTest::newRow("largest") << largest << 1000
                             << QStringList{QString(largest.size() - head.size() - 1, 'a')};
    QTest::newRow("three at once")
        << head + "http://a/b\n" + head + "\n" + largest << 0
        << QStringList{"http://a/b", "", QString(largest.size() - head.size() - 1, 'a')};
    QTest::newRow("one byte too long") << tooLong << 0 << QStringList();
    QTest::newRow("too long after a good one")
        << head + "http://a/b\n" + tooLong << 0 << QStringList{"http://a/b"};
    QTest::newRow("far too long") << head + QByteArray(100000, 'a') + '\n' << 0 << QStringList();
    QTest::newRow("other header") << QByteArray("KovaroDM\nhttp://a/b\n") << 0 << QStringList();
    QTest::newRow("header only") << head << 0 << QStringList();
    QTest::newRow("unterminated") << head + "http://a/b" << 0 << QStringList();
    QTest::newRow("garbage after a message")
        << head + "http://a/b\nx" << 0 << QStringList{"http://a/b"};
    QTest::newRow("control character") << head + "http://a/\tb\n" << 0 << QStringList();
    QTest::newRow("blank at an end") << head + "http://a/b \n" << 0 << QStringList();
    QTest::newRow("not UTF-8") << head + "http://a/\xff\n" << 0 << QStringList();
    QTest::newRow("nothing") << QByteArray() << 0 << QStringList();
  }

  // Only whole, well-formed messages within the size limit are taken, each acknowledged; the
  // server drops a sender at its first bad byte, a silent one after its time limit.
  void RawMessages() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, piece);
    QFETCH(QStringList, links);
    TSingleInstanceGuard first(Name, Dir->path());
    first.Listen();
    QSignalSpy received(&first, &TSingleInstanceGuard::MessageReceived);

    QLocalSocket socket;
    socket.connectToServer(first.ServerName());
    QVERIFY(socket.waitForConnected(2000));
    for (qsizetype at = 0; at<bytes.size(); at += piece> 0 ? piece : bytes.size()) {
      socket.write(bytes.mid(at, piece > 0 ? piece : -1));
      socket.waitForBytesWritten(2000);
      QTest::qWait(piece > 0 ? 5 : 0);
    }
    QByteArray acknowledgements;
    QTRY_VERIFY_WITH_TIMEOUT((acknowledgements += socket.readAll()).size() == links.size() &&
                                 received.count() == links.size(),
                             5000);
    QCOMPARE(acknowledgements, QByteArray(links.size(), '+'));
    for (qsizetype i = 0; i < links.size(); ++i)
      QCOMPARE(received.at(i).at(0).toString(), links.at(i));
    // Whatever came, the server ends the connection.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState,
                              TSingleInstanceGuard::MessageTimeoutMs + 3000);
    if (links.isEmpty()) {
      // A good message after the bad one is the only one taken.
      QCOMPARE(HandOverFromLaterCopy(Name, Dir->path(), {QStringLiteral("http://good/")}), 1);
      QTest::qWait(50);
      QCOMPARE(received.count(), 1);
      QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("http://good/"));
    }
  }

  // The links of a hand-over are acknowledged only once the first copy has made them safe; a
  // first copy that goes away before that has taken none of them.
  void HandOverIsAcknowledgedOnceSafe() {
    auto first = std::make_unique<TSingleInstanceGuard>(Name, Dir->path());
    std::vector<std::function<void()>> pending;
    first->AcknowledgeWhenSafe(
        [&pending](std::function<void()> done) { pending.push_back(std::move(done)); });
    first->Listen();
    QSignalSpy received(first.get(), &TSingleInstanceGuard::MessageReceived);
    const QStringList links{"http://a/1", "http://a/2", "http://a/3"};
    const auto handOver = [this, links] {
      return std::async(std::launch::async, [this, links] {
        return TSingleInstanceGuard(Name, Dir->path()).HandOver(links, 2000);
      });
    };

    auto taken = handOver();
    QTRY_COMPARE(received.count(), 3);
    QVERIFY(!pending.empty());
    // Nothing acknowledged yet: the sender cannot have ended.
    QCOMPARE(taken.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    for (auto& done : std::exchange(pending, {})) done();
    QVERIFY(QTest::qWaitFor(
        [&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    QCOMPARE(taken.get(), 3);

    auto lost = handOver();
    QTRY_COMPARE(received.count(), 6);
    first.reset();
    QVERIFY(QTest::qWaitFor(
        [&] { return lost.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    QCOMPARE(lost.get(), 0);
  }

  // The socket is the user's own; the peer's user is checked all the same.
  void MessageOfAnotherUserIsIgnored() {
    TSingleInstanceGuard first(Name, Dir->path());
    first.SetAcceptedUid(::getuid() + 1);
    first.Listen();
    QSignalSpy received(&first, &TSingleInstanceGuard::MessageReceived);
    QCOMPARE(HandOverFromLaterCopy(Name, Dir->path(), {QStringLiteral("http://a/b")}), 0);
    QCOMPARE(received.count(), 0);
  }

  void PrivateFolderIsCheckedBeforeUse_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("missing: made") << "missing" << true;
    QTest::newRow("ours, 0700") << "ours" << true;
    QTest::newRow("mode 0755") << "0755" << false;
    QTest::newRow("mode 0300") << "0300" << false;
    QTest::newRow("link to a folder of ours") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("another owner") << "other" << false;
  }

  void PrivateFolderIsCheckedBeforeUse() {
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    const QString path = Dir->filePath(QStringLiteral("private"));
    const QByteArray native = QFile::encodeName(path);
    uid_t owner = ::getuid();
    if (kind == QLatin1String("ours") || kind == QLatin1String("other")) {
      QCOMPARE(::mkdir(native.constData(), 0700), 0);
      if (kind == QLatin1String("other")) owner = ::getuid() + 1;
    } else if (kind.startsWith(QLatin1Char('0'))) {
      QCOMPARE(::mkdir(native.constData(), 0700), 0);
      QCOMPARE(::chmod(native.constData(), static_cast<mode_t>(kind.toInt(nullptr, 8))), 0);
    } else if (kind == QLatin1String("link")) {
      const QByteArray target = QFile::encodeName(Dir->filePath(QStringLiteral("target")));
      QCOMPARE(::mkdir(target.constData(), 0700), 0);
      QCOMPARE(::symlink(target.constData(), native.constData()), 0);
    } else if (kind == QLatin1String("file")) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(TSingleInstanceGuard::PrivateFolder(path, owner), accepted ? path : QString());
    if (kind == QLatin1String("missing")) {
      struct stat info {};
      QCOMPARE(::lstat(native.constData(), &info), 0);
      QCOMPARE(info.st_mode & 07777, 0700u);
    }
  }

  // Without XDG_RUNTIME_DIR the lock lies in a private folder in the temporary folder; when
  // someone else took that name, in the user's cache folder; when both are unsafe, nowhere.
  void LockFolderWithoutRuntimeDir() {
    const QByteArray saved[] = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR"),
                                qgetenv("XDG_CACHE_HOME")};
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(Dir->filePath(QStringLiteral("tmp"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(Dir->filePath(QStringLiteral("cache"))));
    QVERIFY(QDir(Dir->path()).mkdir(QStringLiteral("tmp")));
    const QString inTemp = Dir->filePath(QStringLiteral("tmp/kovarodl-%1").arg(::getuid()));
    const QString inCache = Dir->filePath(QStringLiteral("cache/kovarodl"));

    const QString chosen = TSingleInstanceGuard::RuntimeDir();
    QCOMPARE(chosen, inTemp);
    QVERIFY(QFileInfo(TSingleInstanceGuard(Name, chosen).LockFilePath()).exists());

    QVERIFY(QDir(inTemp).removeRecursively());
    QCOMPARE(::symlink("/", QFile::encodeName(inTemp).constData()), 0);
    QCOMPARE(TSingleInstanceGuard::RuntimeDir(), inCache);

    QVERIFY(QDir(inCache).removeRecursively());
    QFile blocker(inCache);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString none = TSingleInstanceGuard::RuntimeDir();
    qputenv("XDG_RUNTIME_DIR", saved[0]);
    qputenv("TMPDIR", saved[1]);
    qputenv("XDG_CACHE_HOME", saved[2]);
    QCOMPARE(none, QString());
    TSingleInstanceGuard guard(Name, none);
    QVERIFY(guard.IsFirst());
    guard.Listen();
    QVERIFY(!guard.Notify(200));
    QVERIFY(guard.LockFilePath().isEmpty());
  }

  void UnusableFolderCountsAsFirst() {
    TSingleInstanceGuard guard(Name, Dir->filePath(QStringLiteral("missing")));
    QVERIFY(guard.IsFirst());
    QVERIFY(!guard.Notify(200));
  }

  // The program itself: a second start ends with 0 and leaves the first running; a first copy
  // that was killed leaves a socket behind but blocks no later start.
  void ProgramSecondStartAndCrashedFirstCopy() {
    const QString socket =
        TSingleInstanceGuard::ServerNameFor(QStringLiteral("KovaroDL"), Dir->path());
    QProcess first;
    StartProgram(first);
    QTRY_VERIFY_WITH_TIMEOUT(Listening(socket), 20000);

    ExpectSecondStartEnds(first);
    if (QTest::currentTestFailed()) return;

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

  // A later copy refuses, where it was started, a text that is no link: it says so, exits 1 and
  // hands the running window only the links.
  void SenderRefusesWhatIsNoLink() {
    QProcess first;
    StartFirstCopy(first);
    if (QTest::currentTestFailed()) return;

    QProcess second;
    const QString noLink = QStringLiteral("to nie link");
    // The idle window puts the first link into its field and queues the next one.
    StartProgram(second, {ServiceLink("Pierwszy"), noLink, ServiceLink("Drugi")},
                 QProcess::SeparateChannels);
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(said.contains(noLink), qPrintable(said));

    QFile queue(QueueFilePath());
    QTRY_VERIFY_WITH_TIMEOUT(queue.exists(), 20000);
    QVERIFY(queue.open(QIODevice::ReadOnly));
    const QByteArray queued = queue.readAll();
    QVERIFY2(queued.contains(ServiceLink("Drugi").toUtf8()), queued.constData());
    QVERIFY2(!queued.contains(noLink.toUtf8()), queued.constData());
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000)) first.kill();
  }

  // The window takes a later copy's links, the first into its field and the next into the
  // queue, and the later copy ends only once the queue file holding both is synced: killed
  // right after, the window has lost neither.
  void HandedOverLinksAreSafeWhenTheSenderEnds() {
    QProcess first;
    StartFirstCopy(first);
    if (QTest::currentTestFailed()) return;
    QProcess second;
    StartProgram(second, {ServiceLink("Pierwszy"), ServiceLink("Drugi")});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    first.kill();
    QVERIFY(first.waitForFinished(10000));

    TDownloadQueue restored(QueueFilePath());
    QCOMPARE(restored.Load(), TDownloadQueue::lrLoaded);
    QStringList links;
    for (const TDownloadQueue::TEntry& entry : restored.Entries()) links << entry.Link;
    QCOMPARE(links, (QStringList{ServiceLink("Pierwszy"), ServiceLink("Drugi")}));
  }

  // A later copy whose links the running copy did not all take says so and ends with 1.
  void SenderTellsLinksNotTaken() {
    auto first = std::make_unique<TSingleInstanceGuard>(QStringLiteral("KovaroDL"), Dir->path());
    QVERIFY(first->IsFirst());
    // Takes the messages and goes away before it has made them safe.
    first->AcknowledgeWhenSafe([](const std::function<void()>&) {});
    first->Listen();
    QSignalSpy received(first.get(), &TSingleInstanceGuard::MessageReceived);
    QProcess second;
    StartProgram(second, {ServiceLink("Jeden"), ServiceLink("Dwa")}, QProcess::SeparateChannels);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 20000);
    first.reset();
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 1);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("0 z 2")) || said.contains(QStringLiteral("0 of 2")),
             qPrintable(said));
  }
};

QTEST_GUILESS_MAIN(TSingleInstanceTest)
#include "single_instance_test.moc"
