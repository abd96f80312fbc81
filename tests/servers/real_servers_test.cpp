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
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/settings.h"
#include "tests/servers/cutting_relay.h"
#include "tests/support/loopback_server.h"
#include "tools/service_sim/service_sim.h"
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
    fs::create_directories(Shared->Www / "gz");
    // Apache's workers read the files as www-data, nginx's as nobody.
    for (const fs::path& folder : {Shared->Root, Shared->Www, Shared->Www / "gz"}) {
      ::chmod(folder.c_str(), 0755);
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
TRunOutcome RunToEnd(const std::string& key, const fs::path& folder,
                     std::vector<int> retryDelaysMs = {100}, const TProxySettings& proxies = {}) {
  const std::uint16_t port = Shared->Sim.Port();
  const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/audio/" + key + "/" + key;
  TSettings settings;
  settings.ServiceDomain = "0.0.1:" + std::to_string(port);
  const TLinkParts parts = RecogniseLink(link, settings.ServiceDomain);
  EXPECT_TRUE(parts.Recognised) << link;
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

  // The server holds content under the key's path, and the key's document names it there.
  static void Serve(const std::string& key, const std::string& content) {
    Publish(Shared->Www.string() + PathOf(key), content);
    Shared->Sim.AddGenerated(key, 1);
    Shared->Sim.SetFileAddress(key, Server().Url(PathOf(key)));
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

// A server that speaks only TLS 1.0 is refused, not retried: the test first shows that it does
// speak TLS 1.0.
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

  EXPECT_EQ(RunToEnd(key, folder), TRunOutcome{TOutcomeKind::okSecureConnectionFailed});
  EXPECT_TRUE(fs::is_empty(folder));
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
