// The browser's native messaging host: reading a message, the request's shape, who may call, the
// reply, the host as the browser runs it, and the window's answer to each link.
#include "shell/native_host.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "gtest/gtest.h"
#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/program_main.h"
#include "shell/single_instance.h"
#include "tests/support/sim_downloads.h"
#include "tools/service_sim/service_sim.h"

namespace {

// Builds the 4-byte length prefix of a native message by copying the integer's bytes as they sit
// in memory, so the prefix is in this machine's byte order.
QByteArray Length(quint32 length) {
  return QByteArray(reinterpret_cast<const char*>(&length), sizeof length);
}

// Frames a JSON body as the browser sends it: the body's byte count, then the body. For example,
// "{}" becomes a prefix holding 2 followed by those two bytes.
QByteArray Message(const QByteArray& json) {
  return Length(static_cast<quint32>(json.size())) + json;
}

// {"links":["a"]} padded with blanks to exactly size bytes.
QByteArray PaddedRequest(qsizetype size) {
  // The base request is 15 bytes long, so size must be at least 15.
  const QByteArray json = R"({"links":["a"]})";
  // Drops the closing brace, inserts size - 15 blanks, then puts the brace back. For a size of 20
  // that is 14 + 5 + 1 = 20 bytes, which is still valid JSON.
  return json.left(json.size() - 1) + QByteArray(size - json.size(), ' ') + '}';
}

// What the host reads from a pipe fed bytes from another thread; the writer keeps its end open
// (a browser that delivers no more) unless close is set.
TNativeRequest ReadFromPipe(const QByteArray& bytes, bool close) {
  int ends[2];
  // If no pipe can be made, the request carries the fault "pipe", which matches no expected fault,
  // so the case fails instead of hanging.
  if (::pipe(ends) != 0) return {{}, QStringLiteral("pipe")};
  std::promise<void> readerDone;
  // The writer runs on its own thread so that a large input can fill the pipe without blocking the
  // reader below.
  std::thread writer([&] {
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t written =
          ::write(ends[1], bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      // Stops on a write error or a zero-byte write, so the loop cannot spin forever.
      if (written <= 0) break;
      done += written;
    }
    // Without close, the write end stays open until the read is over. The "silent" cases only
    // finish because ReadNativeRequest returns on its own, with the 500 passed to it.
    if (!close) readerDone.get_future().wait();
    ::close(ends[1]);
  });
  TNativeRequest request = ReadNativeRequest(ends[0], 500);
  // Must come after the read and before the join. Otherwise a writer waiting on this promise would
  // never close its end, and join would never return.
  readerDone.set_value();
  ::close(ends[0]);
  writer.join();
  return request;
}

TEST(NativeHostTest, ReadsOneBoundedMessage) {
  struct TCase {
    const char* Name;
    QByteArray Input;
    bool Close;
    QString Fault;
  };
  // "half a length" gives two of the four prefix bytes and then the end of input. The 0xFFFFFFFF
  // case must be refused from the prefix alone, without trying to read that many bytes.
  const TCase cases[] = {
      {"exact", Message(R"({"links":["a","b"]})"), false, {}},
      {"exactly 1 MiB", Message(PaddedRequest(MaxNativeMessage)), false, {}},
      {"length 0", Length(0), false, "not-json"},
      {"nothing", {}, true, "no-message"},
      {"half a length", QByteArray(2, '\x10'), true, "no-message"},
      {"short, input ended", Length(50) + R"({"links":[)", true, "message-incomplete"},
      {"short, input silent", Length(50) + R"({"links":[)", false, "message-incomplete"},
      {"length silent", {}, false, "no-message"},
      {"1 MiB and a byte", Length(MaxNativeMessage + 1), false, "message-too-long"},
      {"0xFFFFFFFF", Length(0xFFFFFFFFu) + "{}", false, "message-too-long"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TNativeRequest request = ReadFromPipe(c.Input, c.Close);
    EXPECT_EQ(request.Fault, c.Fault);
    // Only the accepted cases are checked for content; both of them begin with the link "a".
    if (c.Fault.isEmpty()) {
      EXPECT_EQ(request.Links.value(0), QStringLiteral("a"));
    }
  }
}

TEST(NativeHostTest, RequestIsAnObjectWithAListOfStrings) {
  QByteArray tooMany = R"({"links":[)";
  // The loop runs from 0 through MaxNativeLinks inclusive, so it writes one "x" more than the
  // limit. With a limit of 2 it would give ["x","x","x"].
  for (int i = 0; i <= MaxNativeLinks; ++i) tooMany += i == 0 ? "\"x\"" : ",\"x\"";
  tooMany += "]}";
  // Extra keys and an empty list are accepted. A top-level array reports a missing list, while a
  // bare string counts as not JSON at all.
  const std::pair<QByteArray, QString> cases[] = {
      {R"({"links":["a","b"]})", {}},
      {R"({"links":[],"other":1})", {}},
      {"", "not-json"},
      {R"({"links":["a")", "not-json"},
      {R"(["a"])", "no-links-list"},
      {R"("a")", "not-json"},
      {R"({})", "no-links-list"},
      {R"({"links":"a"})", "no-links-list"},
      {R"({"links":["a",1]})", "link-not-a-string"},
      {R"({"links":["a",null]})", "link-not-a-string"},
      {R"({"links":[["a"]]})", "link-not-a-string"},
      {tooMany, "too-many-links"},
  };
  for (const auto& [json, fault] : cases) {
    // The trace is cut to 60 bytes because the over-long request would flood the output.
    SCOPED_TRACE(json.left(60).toStdString());
    EXPECT_EQ(ParseNativeRequest(json).Fault, fault);
  }
  // A non-ASCII link has to come back as the same text, so the body is read as UTF-8.
  EXPECT_EQ(ParseNativeRequest(R"({"links":["a","ż"]})").Links,
            QStringList({QStringLiteral("a"), QStringLiteral("ż")}));
}

TEST(NativeHostTest, BrowsersStartsAreToldFromUsersAndOnlyOurExtensionIsServed) {
  const QString chromium = QStringLiteral("chrome-extension://%1/").arg(ChromiumExtensionId);
  const QString manifest =
      QStringLiteral("/home/u/.mozilla/native-messaging-hosts/org.example.kovarodl.json");
  // A Chromium origin is returned as the caller whatever its id, and whatever follows it. Choosing
  // which extension to serve is left to IsOurExtension. A manifest path counts only together with
  // a following id. Plain links, flags, a bare file name or an unrelated .json path are treated as
  // started by a user.
  const std::pair<QStringList, std::optional<QString>> calls[] = {
      {{chromium}, chromium},
      {{chromium, QStringLiteral("--parent-window=0")}, chromium},
      {{manifest, QStringLiteral("kovarodl@example.org")}, QStringLiteral("kovarodl@example.org")},
      {{QStringLiteral("chrome-extension://other/")}, QStringLiteral("chrome-extension://other/")},
      {{}, std::nullopt},
      {{QStringLiteral("http://www.kovaro.example/audio/A/b")}, std::nullopt},
      {{QStringLiteral("/tmp/list.json"), QStringLiteral("x")}, std::nullopt},
      {{QStringLiteral("org.example.kovarodl.json"), QStringLiteral("x")}, std::nullopt},
      {{manifest}, std::nullopt},
      {{QStringLiteral("--cli"), QStringLiteral("x")}, std::nullopt},
  };
  for (const auto& [arguments, caller] : calls) {
    SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(BrowserCaller(arguments), caller);
  }
  EXPECT_TRUE(IsOurExtension(chromium));
  EXPECT_TRUE(IsOurExtension(QStringLiteral("kovarodl@example.org")));
  // The match is exact: the origin without its trailing slash is refused.
  EXPECT_FALSE(IsOurExtension(chromium.chopped(1)));
  EXPECT_FALSE(
      IsOurExtension(QStringLiteral("chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/")));
  EXPECT_FALSE(IsOurExtension(QStringLiteral("other@example.org")));
}

TEST(NativeHostTest, ReplyCountsTakenLinksAndNamesTheOthers) {
  // accepted counts only the lfTaken entries (2 here). Every other entry appears under skipped
  // with its position in the request and its reason, so indexes 0 and 3 are absent.
  const QJsonObject reply = NativeReply(
      {lfTaken, lfDuplicate, lfNotALink, lfTaken, lfTooLong, lfRefused, lfNotDelivered});
  EXPECT_EQ(QJsonDocument(reply).toJson(QJsonDocument::Compact),
            R"({"accepted":2,"skipped":[{"index":1,"reason":"duplicate"},)"
            R"({"index":2,"reason":"not-a-link"},{"index":4,"reason":"too-long"},)"
            R"({"index":5,"reason":"refused"},{"index":6,"reason":"not-delivered"}]})");
  const QByteArray message = NativeMessage(reply);
  // NativeMessage frames the reply the same way requests are framed: the prefix equals the payload
  // size.
  EXPECT_EQ(message.left(4), Length(static_cast<quint32>(message.size() - 4)));
  // The largest request's reply stays far below the browser's 1 MB.
  EXPECT_LT(NativeMessage(NativeReply(std::vector<TLinkFate>(MaxNativeLinks, lfTooLong))).size(),
            64 * 1024);
}

// The user's manifests name this program and only the extension's id, in each browser's form.
TEST(NativeHostTest, InstallWritesEachBrowsersManifest) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("config"));
  QString failed;
  // The config folder does not exist yet, so installing has to create the folders. Paths come back
  // in the order chromium, google-chrome, then the home folder's .mozilla.
  const std::optional<QStringList> written =
      InstallBrowserHost(QStringLiteral("/opt/k/kovarodl"), config, dir.path(), failed);
  ASSERT_TRUE(written.has_value()) << failed.toStdString();
  const QString file = QStringLiteral("/org.example.kovarodl.json");
  const std::pair<QString, QString> expected[] = {
      {config + QStringLiteral("/chromium/NativeMessagingHosts") + file, "allowed_origins"},
      {config + QStringLiteral("/google-chrome/NativeMessagingHosts") + file, "allowed_origins"},
      {dir.filePath(QStringLiteral(".mozilla/native-messaging-hosts")) + file,
       "allowed_extensions"},
  };
  ASSERT_EQ(written->size(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto& [path, allowedKey] = expected[i];
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(written->at(i), path);
    QFile manifest(path);
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(manifest.readAll()).object();
    EXPECT_EQ(json.value(QStringLiteral("name")).toString(),
              QStringLiteral("org.example.kovarodl"));
    EXPECT_EQ(json.value(QStringLiteral("path")).toString(), QStringLiteral("/opt/k/kovarodl"));
    EXPECT_EQ(json.value(QStringLiteral("type")).toString(), QStringLiteral("stdio"));
    // Chromium-family manifests list origins under allowed_origins, Firefox lists ids under
    // allowed_extensions. Each must hold exactly one entry, and that entry is ours.
    const QJsonArray allowed = json.value(allowedKey).toArray();
    ASSERT_EQ(allowed.size(), 1);
    EXPECT_TRUE(IsOurExtension(allowed.at(0).toString()));
  }
  // A folder that cannot be made is named.
  QFile blocker(dir.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  // A plain file sits where the config folder should be, so no folder can be created under it.
  // Install then reports failure and names that path first in failed.
  EXPECT_FALSE(InstallBrowserHost(QStringLiteral("/k"), blocker.fileName(), dir.path(), failed));
  EXPECT_TRUE(failed.startsWith(blocker.fileName())) << failed.toStdString();
}

// The host as a browser runs it, in a folder where no window runs.
class NativeHostProcessTest : public ::testing::Test {
 protected:
  // Serves as HOME and every XDG folder of the child, so the host cannot reach a window or files
  // outside this folder.
  QTemporaryDir Dir;

  struct TRun {
    int Code;
    QByteArray Out;
    QByteArray Err;
  };
  // Runs the built program the way a browser would: arguments on the command line, the request on
  // stdin. stdin is closed once the request is written, so the host sees the end of input.
  TRun Host(const QStringList& arguments, const QByteArray& input) {
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
      env.insert(QLatin1String(name), Dir.path());
    env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QStringLiteral("1"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(KOVARODL_SIM_EXE), arguments);
    host.write(input);
    host.closeWriteChannel();
    // A host still running after 20 s yields code -1, which fails every exit-code check.
    if (!host.waitForFinished(20000)) return {-1, {}, {}};
    return {host.exitCode(), host.readAllStandardOutput(), host.readAllStandardError()};
  }
};

TEST_F(NativeHostProcessTest, AnyFaultEndsWithOneErrorReplyAndNothingDelivered) {
  const QString ours = QStringLiteral("chrome-extension://%1/").arg(ChromiumExtensionId);
  const QByteArray link = "http://127.0.0.1:1/audio/secretkey/Title";
  // The cases are: a foreign extension, a non-string link, a length over the limit, and a body
  // shorter than its prefix.
  const std::pair<QStringList, QByteArray> faults[] = {
      {{QStringLiteral("chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/")},
       Message(R"({"links":[")" + link + R"("]})")},
      {{ours}, Message(R"({"links":[")" + link + R"(",7]})")},
      {{ours}, Length(MaxNativeMessage + 1) + link},
      {{ours}, Length(100) + link},
  };
  for (const auto& [arguments, input] : faults) {
    SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
    const TRun run = Host(arguments, input);
    EXPECT_EQ(run.Code, 1);
    ASSERT_GE(run.Out.size(), 4);
    EXPECT_EQ(run.Out.left(4), Length(static_cast<quint32>(run.Out.size() - 4)));
    EXPECT_TRUE(QJsonDocument::fromJson(run.Out.mid(4)).object().contains(QStringLiteral("error")));
    // The link carries a marker, so the test can tell if the host wrote the link to stderr.
    EXPECT_FALSE(run.Err.contains("secretkey")) << run.Err.toStdString();
  }
  // Nothing started a window.
  EXPECT_FALSE(QDir(Dir.path()).exists(QStringLiteral("Pobrane Pliki")));
  // QDir::System is needed for sockets to be listed. An empty list means no instance started
  // listening in this folder.
  EXPECT_TRUE(QDir(Dir.path()).entryList({QStringLiteral("*.sock")}, QDir::System).isEmpty());
}

TEST_F(NativeHostProcessTest, LinksTheHostRefusesItselfNeedNoWindow) {
  const QByteArray tooLong = "http://127.0.0.1:1/audio/k/" + QByteArray(9000, 'a');
  // This is the Firefox form of the call, with a manifest path and an id. A word, an empty string
  // and an over-long link are all rejected by the host itself, so it answers with exit 0 and
  // nothing on stderr.
  const TRun run =
      Host({QStringLiteral("/x/org.example.kovarodl.json"), QStringLiteral("kovarodl@example.org")},
           Message(R"({"links":["słowo","",")" + tooLong + R"("]})"));
  EXPECT_EQ(run.Code, 0);
  // mid(4) skips the length prefix and compares only the JSON body.
  EXPECT_EQ(run.Out.mid(4),
            R"({"accepted":0,"skipped":[{"index":0,"reason":"not-a-link"},)"
            R"({"index":1,"reason":"not-a-link"},{"index":2,"reason":"too-long"}]})");
  EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
}

// The window's answer to each link the browser hands over: taken (started when nothing runs,
// else queued), already there (waiting or under way), refused.
TEST(NativeHostWindowTest, WindowAnswersEachLink) {
  kovaro::sim::TServiceSim sim;
  sim.AddGenerated("stall-a", 300000);
  sim.AddGenerated("stall-b", 300000);
  sim.AddGenerated("song", 3000);
  // A port of 0 means the simulated service did not start.
  const std::uint16_t port = sim.Start(0);
  ASSERT_NE(port, 0);
  QTemporaryDir dir;
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  TRunSettings run;
  run.TimeoutMs = 30000;
  TMainForm form(sim_downloads::Settings(port, run));
  TSingleInstanceGuard guard(QStringLiteral("NativeHostTest"), dir.path());
  ASSERT_TRUE(guard.IsFirst());
  guard.Listen();
  // Connects the listening guard to the form, so that hand-overs reach the window.
  TakeHandOvers(guard, form);
  const auto handOver = [&](const QStringList& links, bool fromBrowser = true) {
    auto answers = std::async(std::launch::async, [&guard, links, fromBrowser] {
      return TSingleInstanceGuard::HandOverTo(guard.ServerName(), links, 2000, fromBrowser);
    });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return answers.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    return answers.get().value_or("<none>");
  };
  const QString stalled = sim_downloads::Link(port, "audio", "stall-a", "Stalled");
  const QString song = sim_downloads::Link(port, "audio", "song", "Song");

  // The answer has one character per link, in order: + taken, = already there, ! refused.
  EXPECT_EQ(handOver({stalled, stalled, QStringLiteral("słowo")}), "+=!");
  EXPECT_TRUE(form.Busy());
  // A place is free: the link starts at once; with none free it waits its turn.
  EXPECT_EQ(handOver({song, song}), "+=");
  ASSERT_EQ(form.Queue().Count(), 2);
  // The second queue entry was started at once, because a place was free.
  EXPECT_NE(form.Queue().Entries().at(1).State, TDownloadQueue::qsWaiting);
  // With only one place, the next link has to wait its turn.
  form.Runner().SetMaxRunning(1);
  EXPECT_EQ(handOver({sim_downloads::Link(port, "audio", "stall-b", "Later")}), "+");
  ASSERT_EQ(form.Queue().Count(), 3);
  EXPECT_EQ(form.Queue().Entries().at(2).State, TDownloadQueue::qsWaiting);
  // A later copy of the program still has every link acknowledged as taken, as before.
  EXPECT_EQ(handOver({song}, false), "+");
}

}  // namespace

int main(int argc, char** argv) {
  // Uses the offscreen platform unless another one is set, so the window tests run without a
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application object must exist before any test creates the form or starts a process.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
