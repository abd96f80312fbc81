// The client over TLS against a small server of the test's own, which can end a session with or
// without its close_notify: a body framed by the connection's close is whole only after it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "http/http_send.h"

namespace {

namespace fs = std::filesystem;

// The test authority and its certificates, made when a case first needs them.
fs::path MadePki;

fs::path Pki() {
  if (MadePki.empty()) {
    char name[] = "/tmp/kovaro-tls-XXXXXX";
    MadePki = ::mkdtemp(name);
    const std::string command = "'" KOVARO_MAKE_TEST_PKI "' '" + MadePki.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  return MadePki;
}

// Answers one connection over TLS with the bytes given, then ends the session with its
// close_notify, or only closes the connection.
class TTlsReplyServer {
 public:
  TTlsReplyServer(std::string reply, bool closeNotify)
      : Reply_(std::move(reply)), CloseNotify_(closeNotify) {
    Context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(Context_, (Pki() / "good.pem").c_str());
    SSL_CTX_use_PrivateKey_file(Context_, (Pki() / "good.key").c_str(), SSL_FILETYPE_PEM);
    Listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(Listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(Listen_, 1);
    ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&address), &size);
    Port_ = ntohs(address.sin_port);
    Thread_ = std::thread([this] { Serve(); });
  }
  ~TTlsReplyServer() {
    ::shutdown(Listen_, SHUT_RDWR);
    Thread_.join();
    ::close(Listen_);
    SSL_CTX_free(Context_);
  }
  TTlsReplyServer(const TTlsReplyServer&) = delete;
  TTlsReplyServer& operator=(const TTlsReplyServer&) = delete;

  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port_) + path;
  }

 private:
  void Serve() {
    const int fd = ::accept(Listen_, nullptr, nullptr);
    if (fd < 0) return;
    SSL* ssl = SSL_new(Context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      SSL_write(ssl, Reply_.data(), static_cast<int>(Reply_.size()));
      if (CloseNotify_) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  std::string Reply_;
  bool CloseNotify_;
  SSL_CTX* Context_ = nullptr;
  int Listen_ = -1;
  int Port_ = 0;
  std::thread Thread_;
};

// "openssl s_server -www" on a free loopback port, speaking only the version given
// ("-tls1_1"), with the test authority's certificate; stopped with the object.
class TOpensslServer {
 public:
  explicit TOpensslServer(const std::string& version) {
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return;
    const std::string cert = (Pki() / "good.pem").string();
    const std::string key = (Pki() / "good.key").string();
    Pid_ = ::fork();
    if (Pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      // Versions before 1.2 need the lowest security level to be offered at all.
      ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
               "-key", key.c_str(), version.c_str(), "-cipher", "DEFAULT@SECLEVEL=0", "-www",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    Input_ = in[1];
    Output_ = out[0];
    Port_ = ReadPort();
  }
  ~TOpensslServer() {
    if (Pid_ > 0) {
      ::kill(Pid_, SIGTERM);
      ::waitpid(Pid_, nullptr, 0);
    }
    if (Input_ >= 0) ::close(Input_);
    if (Output_ >= 0) ::close(Output_);
  }
  TOpensslServer(const TOpensslServer&) = delete;
  TOpensslServer& operator=(const TOpensslServer&) = delete;

  // 0 when the server did not start listening within its deadline.
  int Port() const { return Port_; }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port_) + path;
  }
  const std::string& Said() const { return Said_; }

 private:
  // The port of its "ACCEPT 127.0.0.1:PORT" line.
  int ReadPort() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t at = Said_.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && Said_.find('\n', at) != std::string::npos)
        return std::atoi(Said_.c_str() + at + 17);
      pollfd wait{Output_, POLLIN, 0};
      if (::poll(&wait, 1, 1000) < 0) return 0;
      char buffer[512];
      if ((wait.revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t got = ::read(Output_, buffer, sizeof buffer);
      if (got <= 0) return 0;
      Said_.append(buffer, static_cast<std::size_t>(got));
    }
    return 0;
  }

  pid_t Pid_ = -1;
  int Input_ = -1;
  int Output_ = -1;
  int Port_ = 0;
  std::string Said_;
};

// A server that speaks only TLS 1.0 or 1.1 is told as such, not as a handshake that failed for
// no reason given; one of TLS 1.2 is served.
TEST(Tls, ServerOfOnlyOldVersionsIsToldAsSuch) {
  struct Case {
    const char* Version;
    TTlsFailure Failure;
  };
  const Case cases[] = {
      {"-tls1", tlsOldProtocol}, {"-tls1_1", tlsOldProtocol}, {"-tls1_2", tlsNone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    TOpensslServer server(c.Version);
    ASSERT_NE(server.Port(), 0) << server.Said();
    THTTPSend http;
    http.SetTimeout(5000);
    http.SetTlsTrust({true, (Pki() / "ca.pem").string()});
    EXPECT_EQ(http.SendRequest("GET", server.Url("/")), c.Failure == tlsNone);
    EXPECT_EQ(http.TlsFailure(), c.Failure);
    EXPECT_EQ(http.CertificateFault(), cfNone);
  }
}

// A file of trusted certificates is counted before a connection needs it.
TEST(Tls, CertificatesInAFileAreCounted) {
  const fs::path empty = Pki() / "empty.pem";
  std::FILE* file = std::fopen(empty.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("no certificate here\n", file);
  std::fclose(file);
  EXPECT_EQ(CertificatesInFile((Pki() / "ca.pem").string()), 1);
  EXPECT_EQ(CertificatesInFile(empty.string()), 0);
  EXPECT_EQ(CertificatesInFile((Pki() / "missing.pem").string()), -1);
}

TEST(Tls, BodyFramedByTheCloseIsWholeOnlyAfterCloseNotify) {
  const std::string body(100000, 'b');
  struct Case {
    const char* Name;
    std::string Reply;
    bool CloseNotify;
    bool Whole;
  };
  const Case cases[] = {
      {"until close, close_notify", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, true,
       true},
      // A bare end of the connection may be anyone's cut.
      {"until close, no close_notify", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, false,
       false},
      // A length tells the end by itself.
      {"length, no close_notify",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsReplyServer server(c.Reply, c.CloseNotify);
    THTTPSend http;
    http.SetTimeout(5000);
    http.SetTlsTrust({true, (Pki() / "ca.pem").string()});
    EXPECT_EQ(http.SendRequest("GET", server.Url("/f")), c.Whole);
    EXPECT_EQ(http.BodyComplete(), c.Whole);
    EXPECT_EQ(http.TlsFailure(), tlsNone);
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(http.Document().View(), body);
  }
}

// The trust is the client's: the same server is refused by a client that trusts only the
// system's store, for the issuer it does not know.
TEST(Tls, CertificateOfAnUnknownAuthorityIsRefused) {
  TTlsReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true);
  THTTPSend http;
  http.SetTimeout(5000);
  EXPECT_FALSE(http.SendRequest("GET", server.Url("/f")));
  EXPECT_TRUE(http.Connected());
  EXPECT_EQ(http.TlsFailure(), tlsCertificate);
  EXPECT_EQ(http.CertificateFault(), cfUnknownIssuer);
  EXPECT_FALSE(http.StatusLineArrived());
}

}  // namespace

int main(int argc, char** argv) {
  // The system's store is the one the cases mean.
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!MadePki.empty()) fs::remove_all(MadePki);
  return result;
}
