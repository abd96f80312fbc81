// Downloads whose file comes from real web servers, nginx and Apache, started by the suite on
// loopback; the page and the file-information document come from the service simulator.
#include "tests/servers/real_servers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_line.h"
#include "shell/settings.h"
#include "tests/servers/cutting_relay.h"
#include "tests/support/loopback_server.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/byte_ranges.h"
#include "transfer/download_run.h"
#include "transfer/link_recognition.h"

// Names the parameter in gtest's messages.
void PrintTo(TServerKind kind, std::ostream* out) {
  *out << (kind == TServerKind::Nginx    ? "nginx"
           : kind == TServerKind::Apache ? "apache"
                                         : "nginx_tls");
}

namespace {

namespace fs = std::filesystem;

// Everything the cases share, started once for the whole suite.
struct TShared {
  fs::path Root;
  fs::path Www;
  // The test authority and the servers' certificates (make_test_pki.sh).
  fs::path Pki;
  kovaro::sim::TServiceSim Sim;
  std::unique_ptr<TLoopbackServer> Backend;
  std::unique_ptr<TRealServer> Nginx;
  std::unique_ptr<TRealServer> Apache;
  // nginx over TLS with a certificate of the test authority, for 127.0.0.1 and localhost.
  std::unique_ptr<TRealServer> NginxTls;
};

TShared* Shared = nullptr;

// A TLS setup with one of make_test_pki.sh's certificates.
TTlsSetup TlsWith(const std::string& certificate) {
  const fs::path pki = Shared->Pki;
  return {pki / (certificate + ".pem"), pki / (certificate + ".key")};
}

// A chunked answer whose sender dies in the middle of its second chunk.
TScriptedReply DyingChunkedReply() {
  std::string first(50000, '\0');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = PatternByte(i);
  return TScriptedReply()
      .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc350\r\n" + first +
            "\r\nc350\r\n")
      .SendPattern(20000);
}

class TServersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Shared = new TShared;
    char name[] = "/tmp/kovaro-servers-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Shared->Root = name;
    Shared->Www = Shared->Root / "www";
    // Apache's workers read the files as www-data, nginx's as nobody.
    ::chmod(Shared->Root.c_str(), 0755);
    for (const char* folder : {"", "gz", "paced", "slow", "single", "whole"}) {
      fs::create_directories(Shared->Www / folder);
      ::chmod((Shared->Www / folder).c_str(), 0755);
    }
    ASSERT_NE(Shared->Sim.Start(0), 0);
    Shared->Pki = Shared->Root / "pki";
    fs::create_directories(Shared->Pki);
    ::chmod(Shared->Pki.c_str(), 0755);
    ASSERT_EQ(std::system(("'" KOVARO_MAKE_TEST_PKI "' '" + Shared->Pki.string() + "'").c_str()),
              0);
    Shared->Backend = std::make_unique<TLoopbackServer>(DyingChunkedReply());
    Shared->Nginx = TRealServer::Start(TServerKind::Nginx, Shared->Root / "nginx", Shared->Www,
                                       Shared->Backend->Port());
    Shared->Apache = TRealServer::Start(TServerKind::Apache, Shared->Root / "apache", Shared->Www);
    Shared->NginxTls = TRealServer::Start(TServerKind::NginxTls, Shared->Root / "nginx-tls",
                                          Shared->Www, Shared->Backend->Port(), TlsWith("good"));
    for (const TRealServer* server :
         {Shared->Nginx.get(), Shared->Apache.get(), Shared->NginxTls.get()}) {
      EXPECT_TRUE(server->Running()) << server->Name() << ":\n" << server->Diagnostics();
    }
  }

  void TearDown() override {
    if (Shared == nullptr) return;
    const fs::path root = Shared->Root;
    delete Shared;
    Shared = nullptr;
    if (!root.empty()) fs::remove_all(root);
  }
};

// Bytes that differ at every offset of a file, so that a byte out of place shows.
std::string Bytes(const std::string& seed, std::size_t size) {
  std::uint32_t state = 2166136261u;
  for (const char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Equal bytes; otherwise the sizes and the first offset that differs, never the bytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first differing at " << at;
}

::testing::AssertionResult FileHolds(const fs::path& path, const std::string& expected) {
  if (!fs::exists(path)) return ::testing::AssertionFailure() << "no file " << path;
  return SameBytes(ReadFile(path), expected);
}

void WriteFile(const fs::path& path, const std::string& bytes, bool append = false) {
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

// A file the servers serve: readable by their workers, and last modified an hour ago, since
// Apache gives a file changed within the last second only a weak ETag, which never matches an
// If-Range.
void Publish(const fs::path& path) {
  ::chmod(path.c_str(), 0644);
  const timespec anHourAgo{::time(nullptr) - 3600, 0};
  const timespec times[2] = {anHourAgo, anHourAgo};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void Publish(const fs::path& path, const std::string& bytes) {
  WriteFile(path, bytes);
  Publish(path);
}

// Where a case's file lies on the servers: "/<key>.bin".
std::string ServedPath(const std::string& key) { return "/" + key + ".bin"; }

// A case's file: size bytes of its own under the servers' root, which the key's document names
// at address; the download folder of its own, made.
struct TServed {
  std::string Content;
  fs::path Folder;
};
TServed ServeFile(const std::string& key, std::size_t size, const std::string& address) {
  TServed served{Bytes(key, size), Shared->Root / "downloads" / key};
  Publish(Shared->Www / (key + ".bin"), served.Content);
  Shared->Sim.AddGenerated(key, 1);
  Shared->Sim.SetFileAddress(key, address);
  fs::create_directories(served.Folder);
  return served;
}

// The one place that starts a run and reads its end. HTTPS servers are trusted when the test
// authority vouches for them.
TRunOutcome RunLinkToEnd(const std::string& link, const fs::path& folder,
                         std::vector<int> retryDelaysMs = {100},
                         const TProxySettings& proxies = {}) {
  TSettings settings;
  settings.ServiceDomain = "0.0.1:" + std::to_string(Shared->Sim.Port());
  const TLinkParts parts = RecogniseLink(link, settings.ServiceDomain);
  EXPECT_TRUE(parts.Recognised()) << link;
  TRunInput input = RunInputFor(link, parts, settings);
  input.DownloadFolder = folder.string();
  input.Settings.TimeoutMs = 5000;
  input.Settings.RetryDelaysMs = std::move(retryDelaysMs);
  input.Settings.Trust.CaFile = (Shared->Pki / "ca.pem").string();
  input.Settings.Proxies = proxies;

  TDownloadRun run(input);
  QEventLoop loop;
  TRunOutcome outcome;
  QObject::connect(&run, &TDownloadRun::Finished, &loop, [&](const TRunOutcome& end) {
    outcome = end;
    loop.quit();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &run, [&run] {
    ADD_FAILURE() << "the run did not end";
    run.Abort();
  });
  guard.start(60000);
  run.Start();
  loop.exec();
  return outcome;
}

TRunOutcome RunToEnd(const std::string& key, const fs::path& folder,
                     std::vector<int> retryDelaysMs = {100}, const TProxySettings& proxies = {}) {
  const std::string link =
      "http://127.0.0.1:" + std::to_string(Shared->Sim.Port()) + "/audio/" + key + "/" + key;
  return RunLinkToEnd(link, folder, std::move(retryDelaysMs), proxies);
}

// Whether the run says the file arrived; the files it leaves tell the rest.
bool Download(const std::string& key, const fs::path& folder,
              std::vector<int> retryDelaysMs = {100}) {
  return RunToEnd(key, folder, std::move(retryDelaysMs)).Kind == TOutcomeKind::okSuccess;
}

// Each case runs against each server, with files of its own on the server and a download folder
// of its own.
class RealServerTest : public ::testing::TestWithParam<TServerKind> {
 protected:
  void SetUp() override {
    ASSERT_NE(Shared, nullptr);
    ASSERT_TRUE(Server().Running());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The name ends in the server's: "Case/nginx".
    Folder_ = Shared->Root / "downloads" / info->name();
    fs::create_directories(Folder_);
  }

  static TRealServer& Server() {
    if (GetParam() == TServerKind::Nginx) return *Shared->Nginx;
    if (GetParam() == TServerKind::Apache) return *Shared->Apache;
    return *Shared->NginxTls;
  }
  static std::string Key(const std::string& what) { return what + "-" + Server().Name(); }
  static std::string PathOf(const std::string& key) { return "/" + key + ".bin"; }
  fs::path Final(const std::string& key) const { return Folder_ / (key + ".mp3"); }
  fs::path Part(const std::string& key) const { return Folder_ / (key + ".mp3.part"); }
  fs::path Identity(const std::string& key) const {
    return Folder_ / ("." + key + ".mp3.part.info");
  }

  // The server holds content under path (the key's own by default), and the key's document
  // names it there.
  static void Serve(const std::string& key, const std::string& content, std::string path = {}) {
    if (path.empty()) path = PathOf(key);
    Publish(Shared->Www.string() + path, content);
    Shared->Sim.AddGenerated(key, 1);
    Shared->Sim.SetFileAddress(key, Server().Url(path));
  }

  // A first run whose answer breaks off after cutAfter bytes of the body: it fails and keeps
  // what it has written of them (the client may keep fewer than arrived). Returns that count.
  std::int64_t CutRun(const std::string& key, const std::string& content, std::int64_t cutAfter) {
    {
      TCuttingRelay relay(Server().Port(), cutAfter, GetParam() == TServerKind::NginxTls);
      // The relay passes bytes: over TLS the session is the server's, cut where the bytes are.
      std::string url = relay.Url(PathOf(key));
      if (GetParam() == TServerKind::NginxTls) url.replace(0, 4, "https");
      Shared->Sim.SetFileAddress(key, url);
      EXPECT_FALSE(Download(key, Folder_, {}));
    }
    Shared->Sim.SetFileAddress(key, Server().Url(PathOf(key)));
    const std::string part = ReadFile(Part(key));
    const auto kept = static_cast<std::int64_t>(part.size());
    EXPECT_TRUE(kept > 0 && kept <= cutAfter) << kept;
    EXPECT_TRUE(SameBytes(part, content.substr(0, part.size())));
    EXPECT_TRUE(fs::exists(Identity(key)));
    // The cut answer's line, so that the lines after it are the next run's.
    EXPECT_EQ(Server().LinesFor(PathOf(key), 1).size(), 1u);
    return kept;
  }

  std::vector<std::string> Mp3Files() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder_)) {
      if (entry.path().extension() == ".mp3") names.push_back(entry.path().filename());
    }
    return names;
  }

  fs::path Folder_;
};

// Whether condition came true before the deadline, looking every 20 ms.
template <class TCondition>
bool WaitFor(TCondition condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

constexpr std::int64_t MiB = std::int64_t{1} << 20;
// What a run of several connections may be sent beyond the file: the bytes that were on their
// way when a connection's range ended early (socket buffers), or when the program was killed.
constexpr std::int64_t SentBeyondFile = 16 * MiB;

// The first byte a logged request asked for ("bytes=a-b" or "bytes=a-"); -1 when it asked for
// no range.
std::int64_t AskedFrom(const TLogLine& line) {
  if (line.Range.rfind("bytes=", 0) != 0) return -1;
  return std::stoll(line.Range.substr(6));
}

bool AskedClosedRange(const TLogLine& line) {
  return AskedFrom(line) >= 0 && line.Range.back() != '-';
}

// What the server sent in answer to the lines' requests, heads included.
std::int64_t BytesSent(const std::vector<TLogLine>& lines) {
  std::int64_t sent = 0;
  for (const TLogLine& line : lines) sent += line.SentBytes;
  return sent;
}

// The lines as a failure message shows them.
std::string Described(const std::vector<TLogLine>& lines) {
  std::string text;
  for (const TLogLine& line : lines) {
    text += std::to_string(line.Status) + " " + line.Range + " " + line.IfRange + " " +
            std::to_string(line.BodyBytes) + " " + std::to_string(line.SentBytes) + "\n";
  }
  return text;
}

constexpr std::int64_t FileSize = 1 << 20;
constexpr std::int64_t CutAfter = 600000;

TEST_P(RealServerTest, CutDownloadResumesWithOnlyTheMissingBytes) {
  const std::string key = Key("resume");
  const std::string content = Bytes(key, FileSize);
  Serve(key, content);
  const std::int64_t kept = CutRun(key, content, CutAfter);
  ASSERT_GT(kept, 0);

  EXPECT_TRUE(Download(key, Folder_));
  EXPECT_TRUE(FileHolds(Final(key), content));
  EXPECT_FALSE(fs::exists(Part(key)));
  EXPECT_FALSE(fs::exists(Identity(key)));
  const std::vector<TLogLine> lines = Server().LinesFor(PathOf(key), 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Status, 206);
  EXPECT_EQ(lines[1].Range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(lines[1].BodyBytes, FileSize - kept);
  // The kept part's validator goes with the range, so a changed file is never continued.
  EXPECT_NE(lines[1].IfRange, "-");
}

// Between the cut and the next run the file on the server is replaced by a shorter one: ending
// before the kept bytes (the range cannot be served) or after them (it could, from another file).
TEST_P(RealServerTest, FileShrunkOnTheServerArrivesNewAndWhole) {
  for (const bool belowKept : {true, false}) {
    SCOPED_TRACE(belowKept ? "ends before the kept bytes" : "ends after the kept bytes");
    const std::string key = Key(belowKept ? "shrunk-below" : "shrunk-above");
    const std::string content = Bytes(key, FileSize);
    Serve(key, content);
    const std::int64_t kept = CutRun(key, content, CutAfter);
    const std::int64_t newSize = belowKept ? kept / 2 : (kept + FileSize) / 2;
    const std::string shorter = Bytes(key + "-new", static_cast<std::size_t>(newSize));
    Publish(Shared->Www.string() + PathOf(key), shorter);

    EXPECT_TRUE(Download(key, Folder_));
    EXPECT_TRUE(FileHolds(Final(key), shorter));
    EXPECT_FALSE(fs::exists(Part(key)));
  }
}

// A .part that holds every byte but was never renamed, as a run stopped between its last write
// and the rename leaves it.
TEST_P(RealServerTest, WholePartIsCommittedWithoutItsBodySentAgain) {
  const std::string key = Key("whole");
  const std::string content = Bytes(key, FileSize);
  Serve(key, content);
  const std::int64_t kept = CutRun(key, content, CutAfter);
  WriteFile(Part(key), content.substr(static_cast<std::size_t>(kept)), true);
  // Its identity records every byte, as the last checkpoint of such a run does.
  std::string identity = ReadFile(Identity(key));
  const std::size_t ranges = identity.find("\nranges=");
  ASSERT_NE(ranges, std::string::npos) << identity;
  identity.replace(ranges, std::string::npos, "\nranges=0-" + std::to_string(FileSize) + "\n");
  WriteFile(Identity(key), identity);

  EXPECT_TRUE(Download(key, Folder_));
  EXPECT_TRUE(FileHolds(Final(key), content));
  const std::vector<TLogLine> lines = Server().LinesFor(PathOf(key), 2);
  ASSERT_GE(lines.size(), 2u);
  // An error page is no file body; a one-byte range confirming the total may be asked.
  std::int64_t fileBytes = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].Range);
    if (lines[i].Status == 200 || lines[i].Status == 206) fileBytes += lines[i].BodyBytes;
  }
  EXPECT_LE(fileBytes, 1);
}

// nginx sends the ".gz" beside the file, Apache compresses on the fly; neither was asked to.
TEST_P(RealServerTest, BodyCompressedUnaskedFailsAndKeepsTheEarlierFile) {
  const std::string key = Key("gz");
  const fs::path served = Shared->Www / "gz" / (key + ".bin");
  Publish(served, Bytes(key, FileSize));
  ASSERT_EQ(std::system(("gzip -kfn '" + served.string() + "'").c_str()), 0);
  Publish(served.string() + ".gz");
  Shared->Sim.AddGenerated(key, 1);
  Shared->Sim.SetFileAddress(key, Server().Url("/gz/" + key + ".bin"));
  const std::string earlier = "an earlier download of this song";
  WriteFile(Final(key), earlier);

  EXPECT_FALSE(Download(key, Folder_));
  EXPECT_TRUE(FileHolds(Final(key), earlier));
  EXPECT_EQ(Mp3Files(), std::vector<std::string>{key + ".mp3"});
}

// A large file from a server that serves ranges arrives over several connections at once, each
// asking a closed range of it, and is sent hardly more than once.
TEST_P(RealServerTest, LargeFileArrivesOverSeveralConnections) {
  const std::string key = Key("several");
  const std::string path = "/paced/" + key + ".bin";
  const std::string content = Bytes(key, 64 * MiB);
  Serve(key, content, path);

  EXPECT_TRUE(Download(key, Folder_));
  EXPECT_TRUE(FileHolds(Final(key), content));
  // The first request asks for no range; the others for closed ranges, naming the validator.
  // A request's line is written when its answer ends.
  std::vector<TLogLine> lines;
  const auto count = [&lines](bool plain) {
    return std::count_if(lines.begin(), lines.end(), [plain](const TLogLine& line) {
      return plain ? line.Range == "-"
                   : line.Status == 206 && AskedClosedRange(line) && line.IfRange != "-";
    });
  };
  WaitFor(
      [&] {
        lines = Server().LinesFor(path, 0);
        return count(true) == 1 && count(false) >= 2;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(count(true), 1) << Described(lines);
  EXPECT_GE(count(false), 2) << Described(lines);
  EXPECT_EQ(count(true) + count(false), static_cast<std::ptrdiff_t>(lines.size()))
      << Described(lines);
  EXPECT_LE(BytesSent(lines), static_cast<std::int64_t>(content.size()) + SentBeyondFile)
      << Described(lines);
}

// A direct link to a file on each server, over TLS too, arrives whole under its path's decoded
// name, without the service: large enough for several connections.
TEST_P(RealServerTest, DirectLinkArrivesUnderItsPathsName) {
  const std::string key = Key("direct");
  const std::string content = Bytes(key, 12 * MiB);
  Publish(Shared->Www / (key + " plik.bin"), content);
  const TRunOutcome outcome = RunLinkToEnd(Server().Url("/" + key + "%20plik.bin"), Folder_);
  EXPECT_EQ(outcome, TRunOutcome{TOutcomeKind::okSuccess});
  EXPECT_TRUE(FileHolds(Folder_ / (key + " plik.bin"), content));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest,
                         ::testing::Values(TServerKind::Nginx, TServerKind::Apache,
                                           TServerKind::NginxTls),
                         [](const ::testing::TestParamInfo<TServerKind>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// nginx relays a backend's chunked body and the backend dies half-way: the client must see the
// cut, which needs an HTTP/1.1 request (to 1.0 the body is close-delimited and looks whole).
// Over TLS as well: a cut behind the TLS connection is a cut.
TEST(NginxProxyTest, BackendDyingMidBodyIsNotReportedWhole) {
  ASSERT_NE(Shared, nullptr);
  for (const TRealServer* nginx : {Shared->Nginx.get(), Shared->NginxTls.get()}) {
    SCOPED_TRACE(nginx->Name());
    ASSERT_TRUE(nginx->Running());
    const std::string key = std::string("proxy-") + nginx->Name();
    const fs::path folder = Shared->Root / "downloads" / key;
    fs::create_directories(folder);
    Shared->Sim.AddGenerated(key, 1);
    Shared->Sim.SetFileAddress(key, nginx->Url("/proxy/" + key));

    EXPECT_EQ(RunToEnd(key, folder, {}), TRunOutcome{TOutcomeKind::okCutShort});
    EXPECT_FALSE(fs::exists(folder / (key + ".mp3")));
    const std::vector<TLogLine> lines = nginx->LinesFor("/proxy/" + key, 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].Protocol, "HTTP/1.1");
  }
}

// A certificate that cannot be trusted ends the download at once with its reason; nothing is
// asked of the server, and nothing is saved.
TEST(NginxTlsTest, UntrustedCertificateIsRefusedWithItsReason) {
  ASSERT_NE(Shared, nullptr);
  const std::pair<const char*, TCertificateFault> cases[] = {{"wrongname", cfWrongName},
                                                             {"expired", cfExpired},
                                                             {"notyet", cfNotYetValid},
                                                             {"selfsigned", cfSelfSigned},
                                                             {"stranger", cfUnknownIssuer}};
  for (const auto& [certificate, fault] : cases) {
    SCOPED_TRACE(certificate);
    const std::string key = std::string("cert-") + certificate;
    const auto server = TRealServer::Start(TServerKind::NginxTls, Shared->Root / key, Shared->Www,
                                           Shared->Backend->Port(), TlsWith(certificate));
    ASSERT_TRUE(server->Running()) << server->Diagnostics();
    const fs::path folder = ServeFile(key, 1000, server->Url(ServedPath(key))).Folder;

    EXPECT_EQ(RunToEnd(key, folder), (TRunOutcome{TOutcomeKind::okCertificateInvalid, fault}));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(server->LinesFor(ServedPath(key), 0).empty());
  }
}

// The certificate is checked for the name the address gives, too, not only for an address.
TEST(NginxTlsTest, HostNameIsCheckedAgainstTheCertificate) {
  ASSERT_NE(Shared, nullptr);
  const std::string key = "tls-localhost";
  const TServed served =
      ServeFile(key, 300000,
                "https://localhost:" + std::to_string(Shared->NginxTls->Port()) + ServedPath(key));
  EXPECT_EQ(RunToEnd(key, served.Folder), TRunOutcome{TOutcomeKind::okSuccess});
  EXPECT_TRUE(FileHolds(served.Folder / (key + ".mp3"), served.Content));
}

// The command line trusts the system's store, or the file --ca-certificate names; with
// --no-check-certificate it trusts anyone and says so.
TEST(NginxTlsTest, CommandLineTrustsWhatItIsTold) {
  ASSERT_NE(Shared, nullptr);
  const std::string key = "tls-cli";
  const std::string content =
      ServeFile(key, 200000, Shared->NginxTls->Url(ServedPath(key))).Content;
  const std::uint16_t port = Shared->Sim.Port();
  const QString link =
      QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + "/audio/" + key + "/t");
  TSettings settings;
  settings.ServiceDomain = "0.0.1:" + std::to_string(port);
  settings.Run.RetryDelaysMs = {100};
  const QString ca = QString::fromStdString((Shared->Pki / "ca.pem").string());
  struct Case {
    QStringList Options;
    int Code;
    const char* Said;
  };
  const Case cases[] = {
      {{}, 5, "Certyfikat serwera jest nieprawidłowy: wystawił go nieznany wystawca."},
      {{"--ca-certificate", ca}, 0, ""},
      {{"--no-check-certificate"}, 0, "--no-check-certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options.join(' ').toStdString());
    const fs::path folder = Shared->Root / "downloads" /
                            (key + std::to_string(c.Code) + std::to_string(c.Options.size()));
    std::FILE* messages = std::tmpfile();
    ASSERT_NE(messages, nullptr);
    const int code =
        RunCommandLine(QStringList{"-q", "-P", QString::fromStdString(folder.string())} +
                           c.Options + QStringList{link},
                       settings, messages);
    std::rewind(messages);
    std::string said;
    for (int ch; (ch = std::fgetc(messages)) != EOF;) said += static_cast<char>(ch);
    std::fclose(messages);
    EXPECT_EQ(code, c.Code) << said;
    EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    if (c.Code == 0) {
      EXPECT_TRUE(FileHolds(folder / "t.mp3", content));
    }
  }
}

// Everything goes through tinyproxy: the service's page and document and a file over plain HTTP
// (asked by its absolute address), a file over HTTPS (through a tunnel, its certificate checked
// end to end), with the login a proxy asks for; no_proxy goes around it.
TEST(ProxyTest, DownloadsGoThroughTheProxy) {
  ASSERT_NE(Shared, nullptr);
  const auto open = TRealServer::StartProxy(Shared->Root / "proxy-open", {});
  const auto guarded = TRealServer::StartProxy(Shared->Root / "proxy-login", {"kovaro s3cr3t"});
  for (const TRealServer* proxy : {open.get(), guarded.get()}) {
    ASSERT_TRUE(proxy->Running()) << proxy->Diagnostics();
  }
  const std::string openAddress = "http://127.0.0.1:" + std::to_string(open->Port());
  const std::string guardedAddress = "127.0.0.1:" + std::to_string(guarded->Port());
  const std::string login = "http://kovaro:s3cr%33t@" + guardedAddress;
  struct Case {
    std::string Key;
    const TRealServer* FileServer;
    TProxySettings Proxies;
    TRunOutcome Expected;
    const TRealServer* Proxy;
    std::string Logged;
  };
  const std::string sim = "127.0.0.1:" + std::to_string(Shared->Sim.Port());
  const std::string nginx = "127.0.0.1:" + std::to_string(Shared->Nginx->Port());
  const std::string tls = "127.0.0.1:" + std::to_string(Shared->NginxTls->Port());
  const Case cases[] = {
      {"proxy-http",
       Shared->Nginx.get(),
       {openAddress, "", ""},
       {TOutcomeKind::okSuccess},
       open.get(),
       "GET http://" + nginx + "/proxy-http.bin"},
      {"proxy-https",
       Shared->NginxTls.get(),
       {openAddress, openAddress, ""},
       {TOutcomeKind::okSuccess},
       open.get(),
       "CONNECT " + tls},
      {"proxy-login",
       Shared->NginxTls.get(),
       {login, login, ""},
       {TOutcomeKind::okSuccess},
       guarded.get(),
       "CONNECT " + tls},
      {"proxy-nologin",
       Shared->Nginx.get(),
       {guardedAddress, "", ""},
       {TOutcomeKind::okProxyRefused, 407},
       guarded.get(),
       "GET http://" + sim},
      {"proxy-direct",
       Shared->NginxTls.get(),
       {"http://127.0.0.1:1", "127.0.0.1:1", "127.0.0.1"},
       {TOutcomeKind::okSuccess},
       nullptr,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    const std::string& key = c.Key;
    const TServed served = ServeFile(key, 300000, c.FileServer->Url(ServedPath(key)));

    EXPECT_EQ(RunToEnd(key, served.Folder, {}, c.Proxies), c.Expected);
    if (c.Expected.Kind == TOutcomeKind::okSuccess) {
      EXPECT_TRUE(FileHolds(served.Folder / (key + ".mp3"), served.Content));
    }
    if (c.Proxy != nullptr) {
      EXPECT_NE(c.Proxy->Diagnostics().find(c.Logged), std::string::npos) << c.Proxy->Diagnostics();
    }
  }
}

// A proxy that will not open the tunnel ends the download with its code; a 403 is not retried.
TEST(ProxyTest, RefusedTunnelIsTheProxysRefusal) {
  ASSERT_NE(Shared, nullptr);
  const auto proxy = TRealServer::StartProxy(Shared->Root / "proxy-443", {"", 443});
  ASSERT_TRUE(proxy->Running()) << proxy->Diagnostics();
  const std::string key = "proxy-refused";
  const fs::path folder = ServeFile(key, 1000, Shared->NginxTls->Url(ServedPath(key))).Folder;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy->Port());

  EXPECT_EQ(RunToEnd(key, folder, {100, 100}, {"", address, ""}),
            (TRunOutcome{TOutcomeKind::okProxyRefused, 403}));
  const std::string log = proxy->Diagnostics();
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(Shared->NginxTls->Port());
  EXPECT_EQ(log.find(connect), log.rfind(connect)) << log;
}

// A redirection may lead from http:// to https:// and back, still one redirection.
TEST(NginxTlsTest, RedirectionCrossesSchemesEitherWay) {
  ASSERT_NE(Shared, nullptr);
  const std::pair<const TRealServer*, const TRealServer*> hops[] = {
      {Shared->Nginx.get(), Shared->NginxTls.get()}, {Shared->NginxTls.get(), Shared->Nginx.get()}};
  for (const auto& [from, to] : hops) {
    const std::string key = std::string("jump-from-") + from->Name();
    SCOPED_TRACE(key);
    const TServed served =
        ServeFile(key, 100000, from->Url("/jump?to=" + to->Url(ServedPath(key))));
    EXPECT_EQ(RunToEnd(key, served.Folder), TRunOutcome{TOutcomeKind::okSuccess});
    EXPECT_TRUE(FileHolds(served.Folder / (key + ".mp3"), served.Content));
  }
}

// A server that speaks only TLS 1.0 is refused as such, not retried: the test first shows that it
// does speak TLS 1.0.
TEST(NginxTlsTest, ServerOfTls10OnlyIsRefused) {
  ASSERT_NE(Shared, nullptr);
  const std::string key = "tls10";
  TTlsSetup old = TlsWith("good");
  old.Protocols = "TLSv1";
  old.Ciphers = "DEFAULT:@SECLEVEL=0";
  const auto server = TRealServer::Start(TServerKind::NginxTls, Shared->Root / key, Shared->Www,
                                         Shared->Backend->Port(), old);
  ASSERT_TRUE(server->Running()) << server->Diagnostics();
  const std::string probe =
      "openssl s_client -tls1 -cipher DEFAULT:@SECLEVEL=0 -connect 127.0.0.1:" +
      std::to_string(server->Port()) + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the server does not speak TLS 1.0";
  const fs::path folder = ServeFile(key, 1000, server->Url(ServedPath(key))).Folder;

  EXPECT_EQ(RunToEnd(key, folder), TRunOutcome{TOutcomeKind::okOutdatedTls});
  EXPECT_TRUE(fs::is_empty(folder));
}

// ---- the real program, killed and started again ----------------------------------------------

// A file the real program downloads from nginx's slow folder over several connections, killed
// (SIGKILL) once the identity beside its part records some of it, then started again.
class KilledDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Shared, nullptr);
    ASSERT_TRUE(Shared->Nginx->Running());
    Key_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Folder_ = Shared->Root / "downloads" / Key_;
    fs::create_directories(Folder_);
    Content_ = Bytes(Key_, static_cast<std::size_t>(Size));
    Publish(Shared->Www / ("slow/" + Key_ + ".bin"), Content_);
    // The same file (the same inode, so the same validator) under a second name, so that the
    // second run's requests have log lines of their own.
    fs::remove(Shared->Www / ("slow/" + Key_ + "-again.bin"));
    fs::create_hard_link(Shared->Www / ("slow/" + Key_ + ".bin"),
                         Shared->Www / ("slow/" + Key_ + "-again.bin"));
    Shared->Sim.AddGenerated(Key_, 1);
  }

  std::string FirstPath() const { return "/slow/" + Key_ + ".bin"; }
  std::string SecondPath() const { return "/slow/" + Key_ + "-again.bin"; }
  fs::path Final() const { return Folder_ / "t.mp3"; }

  // The program's command line downloads the key's link into the folder, its file at path.
  void Start(QProcess& program, const std::string& path) const {
    Shared->Sim.SetFileAddress(Key_, Shared->Nginx->Url(path));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KOVARODL_SIM_PORT", QString::number(Shared->Sim.Port()));
    const QString state = QString::fromStdString((Shared->Root / "state").string());
    env.insert("XDG_STATE_HOME", state);
    env.insert("XDG_RUNTIME_DIR", state);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    const std::string link =
        "http://127.0.0.1:" + std::to_string(Shared->Sim.Port()) + "/audio/" + Key_ + "/t";
    program.start(KOVARODL_SIM_EXE, {"--cli", "-q", "-P", QString::fromStdString(Folder_.string()),
                                     QString::fromStdString(link)});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  // The ranges the identity records as written; nothing while it records none.
  std::optional<TByteRanges> Recorded() const {
    const std::string text = ReadFile(Folder_ / ".t.mp3.part.info");
    const std::size_t at = text.find("\nranges=");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t begin = at + 8;
    const std::optional<TByteRanges> ranges =
        TByteRanges::Parse(std::string_view(text).substr(begin, text.find('\n', begin) - begin));
    if (!ranges || ranges->Empty()) return std::nullopt;
    return ranges;
  }

  // The first run, killed once its identity records some of the file; what it recorded then.
  TByteRanges KilledRun() {
    fs::create_directories(Shared->Root / "state");
    QProcess program;
    Start(program, FirstPath());
    EXPECT_TRUE(WaitFor([this] { return Recorded().has_value(); }, std::chrono::seconds(30)));
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    EXPECT_TRUE(program.waitForFinished(10000));
    const TByteRanges recorded = Recorded().value_or(TByteRanges{});
    EXPECT_FALSE(recorded.Empty());
    EXPECT_LT(recorded.Total(), Size) << "the kill came after the end";
    EXPECT_FALSE(fs::exists(Final()));
    return recorded;
  }

  // The second run, to its end.
  void FinalRun() {
    QProcess program;
    Start(program, SecondPath());
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  }

  // 2 MiB/s a connection: the first checkpoint comes well before the end.
  static constexpr std::int64_t Size = 40 * MiB;
  std::string Key_;
  fs::path Folder_;
  std::string Content_;
};

// After kill -9 the next run asks only for what the identity does not record: every gap from
// its first byte (a later connection may split a gap), never a recorded byte; the server sends
// the file about once over both runs.
TEST_F(KilledDownloadTest, ResumeAsksOnlyForTheRecordedGaps) {
  const TByteRanges recorded = KilledRun();
  const std::vector<TByteRange> gaps = recorded.Gaps(0, Size);
  ASSERT_FALSE(gaps.empty());

  FinalRun();
  EXPECT_TRUE(FileHolds(Final(), Content_));
  // A request's line is written when its answer ends, the first of a gap's perhaps last.
  std::vector<TLogLine> second;
  WaitFor(
      [&] {
        second = Shared->Nginx->LinesFor(SecondPath(), 0);
        return std::all_of(gaps.begin(), gaps.end(), [&](const TByteRange& gap) {
          return std::any_of(second.begin(), second.end(),
                             [&](const TLogLine& line) { return AskedFrom(line) == gap.Begin; });
        });
      },
      std::chrono::seconds(10));
  std::vector<std::int64_t> lowest(gaps.size(), Size);
  for (const TLogLine& line : second) {
    SCOPED_TRACE(line.Range);
    EXPECT_EQ(line.Status, 206);
    const std::int64_t from = AskedFrom(line);
    const auto gap = std::find_if(gaps.begin(), gaps.end(), [from](const TByteRange& g) {
      return g.Begin <= from && from < g.End;
    });
    EXPECT_NE(gap, gaps.end()) << "asked a recorded byte, recorded " << recorded.Text();
    if (gap != gaps.end()) {
      std::int64_t& low = lowest[static_cast<std::size_t>(gap - gaps.begin())];
      low = std::min(low, from);
    }
  }
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_EQ(lowest[i], gaps[i].Begin) << "recorded " << recorded.Text() << "\n"
                                        << Described(second);
  }
  const std::vector<TLogLine> first = Shared->Nginx->LinesFor(FirstPath(), 1);
  EXPECT_LE(BytesSent(first) + BytesSent(second), Size + SentBeyondFile)
      << Described(first) << "then\n"
      << Described(second);
}

// The file changes on the server between the runs (new bytes of the same size, a new date and
// so a new validator): the next run brings the new file whole, none of the kept bytes.
TEST_F(KilledDownloadTest, FileChangedBetweenRunsArrivesNew) {
  KilledRun();
  const std::string changed = Bytes(Key_ + "-changed", static_cast<std::size_t>(Size));
  const fs::path served = Shared->Www / ("slow/" + Key_ + ".bin");
  WriteFile(served, changed);
  const timespec earlier{::time(nullptr) - 7200, 0};
  const timespec times[2] = {earlier, earlier};
  ::utimensat(AT_FDCWD, served.c_str(), times, 0);

  FinalRun();
  EXPECT_TRUE(FileHolds(Final(), changed));
}

// ---- servers that allow one connection ------------------------------------------------------

// A server that answers every range with the whole file, or that refuses a second connection:
// the file arrives whole over the one connection it allows, and the others give up at their
// first answer instead of asking again.
TEST(OneConnectionTest, FileArrivesOverTheOneConnectionAllowed) {
  ASSERT_NE(Shared, nullptr);
  const auto python = TRealServer::Start(TServerKind::Python, Shared->Root / "python", Shared->Www);
  ASSERT_TRUE(python->Running()) << python->Diagnostics();
  struct Case {
    const char* Folder;
    const TRealServer* Server;
    // The status the connections besides the first get.
    int Refused;
  };
  const Case cases[] = {{"whole", Shared->Nginx.get(), 200},
                        {"whole", Shared->NginxTls.get(), 200},
                        {"single", Shared->Nginx.get(), 503},
                        {"whole", python.get(), 0}};
  for (const Case& c : cases) {
    const std::string key = std::string("one-") + c.Folder + "-" + c.Server->Name();
    SCOPED_TRACE(key);
    const std::string path = std::string("/") + c.Folder + "/" + key + ".bin";
    const TServed served = ServeFile(key, static_cast<std::size_t>(12 * MiB), c.Server->Url(path));
    Publish(Shared->Www.string() + path, served.Content);

    EXPECT_EQ(RunToEnd(key, served.Folder), TRunOutcome{TOutcomeKind::okSuccess});
    EXPECT_TRUE(FileHolds(served.Folder / (key + ".mp3"), served.Content));
    if (c.Server == python.get()) {
      const std::string log = python->Diagnostics();
      const std::string asked = "\"GET " + path + " ";
      EXPECT_EQ(log.find(asked), log.rfind(asked)) << log;
      continue;
    }
    // The first request asks for no range and brings the whole file; a line is written when
    // its answer ends, so it may come last.
    std::vector<TLogLine> lines;
    WaitFor(
        [&] {
          lines = c.Server->LinesFor(path, 0);
          return std::any_of(lines.begin(), lines.end(),
                             [](const TLogLine& line) { return line.Range == "-"; });
        },
        std::chrono::seconds(10));
    EXPECT_LE(lines.size(), 4u) << Described(lines);
    for (const TLogLine& line : lines) {
      if (line.Range == "-") {
        EXPECT_EQ(line.Status, 200);
        EXPECT_EQ(line.BodyBytes, static_cast<std::int64_t>(served.Content.size()));
      } else {
        EXPECT_EQ(line.Status, c.Refused) << Described(lines);
      }
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const TLogLine& line) { return line.Range == "-"; }),
              1)
        << Described(lines);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the trust and the routes the cases set.
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "https_proxy",
                           "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  // Polish texts, as the cases read them.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TServersEnvironment);
  return RUN_ALL_TESTS();
}
