#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One line of a server's access log, in the format that both servers are given.
struct TLogLine {
  std::string Path;
  int Status = 0;
  // Body bytes only, headers not counted.
  std::int64_t BodyBytes = 0;
  // The request's Range and If-Range headers; "-" when it had none.
  std::string Range;
  std::string IfRange;
  std::string Protocol;
  // Everything the server sent in answer, head included. Apache counts the whole body in
  // BodyBytes even when the client went away before it; this counts what left the server.
  std::int64_t SentBytes = 0;
};

enum class TServerKind { Nginx, Apache, NginxTls, Tinyproxy, Python };

// What a tinyproxy asks and allows.
struct TProxySetup {
  // "user password": Basic login asked of every request; empty: none.
  std::string Login;
  // The only port CONNECT may reach; 0: every port.
  int ConnectPort = 0;
};

// What an nginx over TLS shows and speaks.
struct TTlsSetup {
  std::string Certificate;
  std::string Key;
  std::string Protocols = "TLSv1.2 TLSv1.3";
  std::string Ciphers = "HIGH:!aNULL";
};

// A real web server of this machine, started on a free loopback port with a configuration of
// the test's own in a private folder (configuration, pid file, logs), serving the files of
// root. Never a system service: the server is a child of the test and stops with the object.
class TRealServer {
 public:
  // Files under root/gz/ are sent compressed whether or not the client asked for it: nginx
  // serves the ".gz" beside a file, Apache compresses on the fly. nginx also passes /proxy/...
  // to the loopback port backendPort over HTTP/1.1. A server that could not start is not
  // Running and tells why in its Diagnostics.
  // NginxTls is nginx speaking only TLS, as tls says. Python is python3's http.server, which
  // answers every request with the whole file and writes its requests to its Diagnostics.
  // Files under root/paced/ go at 32 MiB/s a connection (nginx and Apache), so that several
  // connections of one file overlap; under root/slow/ at 2 MiB/s a connection (nginx). nginx
  // serves root/single/ over one connection per client address, answering 503 to a second,
  // and answers a range of a file under root/whole/ with the whole file, though it announces
  // ranges.
  static std::unique_ptr<TRealServer> Start(TServerKind kind, const std::string& folder,
                                            const std::string& root, int backendPort = 0,
                                            const TTlsSetup& tls = {});
  ~TRealServer();
  TRealServer(const TRealServer&) = delete;
  TRealServer& operator=(const TRealServer&) = delete;

  // A tinyproxy on loopback, logging every request it passes on.
  static std::unique_ptr<TRealServer> StartProxy(const std::string& folder,
                                                 const TProxySetup& setup);

  const char* Name() const {
    switch (Kind_) {
      case TServerKind::Nginx:
        return "nginx";
      case TServerKind::Apache:
        return "apache";
      case TServerKind::NginxTls:
        return "nginx-tls";
      case TServerKind::Python:
        return "python";
      case TServerKind::Tinyproxy:
        break;
    }
    return "tinyproxy";
  }
  bool Running() const { return Pid_ > 0; }
  int Port() const { return Port_; }
  std::string Url(const std::string& path) const;

  // The access log's lines for the path, waiting until at least count are there: a server
  // writes a request's line after its last byte, so it may come after the client is done.
  std::vector<TLogLine> LinesFor(const std::string& path, std::size_t count) const;
  // What the server wrote to its error log and its standard streams, for failure messages;
  // tinyproxy's log names each request it passed on.
  std::string Diagnostics() const;

 private:
  TRealServer(TServerKind kind, std::string folder) : Kind_(kind), Folder_(std::move(folder)) {}
  bool Launch(const std::string& root, int backendPort, const TTlsSetup& tls);
  // Ends the server and waits for it.
  void Stop();
  std::vector<TLogLine> ReadLog() const;

  TServerKind Kind_;
  std::string Folder_;
  TProxySetup Proxy_;
  int Port_ = 0;
  pid_t Pid_ = -1;
};

// Splits one access log line; false when it is not in the suite's format.
bool ParseLogLine(const std::string& text, TLogLine& line);
