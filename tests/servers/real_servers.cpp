/*
 * Starts nginx, Apache, tinyproxy or python3's http.server as a child process, with a
 * configuration written into the object's own folder, and reads back what the server logged. Start
 * and StartProxy build the object and call Launch up to five times. Each Launch picks a free port,
 * writes the configuration, forks and execs, then polls until the port accepts while the child is
 * still alive. Stop sends SIGTERM and then SIGKILL after ten seconds, and the destructor calls it.
 * LinesFor polls ReadLog, which splits access.log with ParseLogLine, until enough lines for a path
 * are there.
 */
#include "tests/servers/real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Debian's places; the build may name other programs.
#ifndef KOVARO_NGINX
#define KOVARO_NGINX "/usr/sbin/nginx"
#endif
#ifndef KOVARO_APACHE
#define KOVARO_APACHE "/usr/sbin/apache2"
#endif
#ifndef KOVARO_TINYPROXY
#define KOVARO_TINYPROXY "/usr/bin/tinyproxy"
#endif
// Debian's apache2 keeps its modules here.
constexpr const char* ApacheModules = "/usr/lib/apache2/modules";

// A loopback port that nothing listens on at the moment; the server may still lose it to
// another program before it binds, which Start answers by trying another.
int FreePort() {
  // Binding port 0 lets the kernel choose. The socket closes at once so the server can bind that
  // number. The result is 0 if bind fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connect means nothing listens on the port yet.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void WriteText(const std::string& path, const std::string& text) {
  // Truncating lets a later Launch replace the configuration of an earlier, failed attempt.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines that make an nginx server speak TLS only.
std::string NginxTlsLines(const TTlsSetup& tls) {
  // These lines stand in for @TLS@ inside the server block, and the indentation after each newline
  // matches that block.
  return "ssl_certificate " + tls.Certificate + ";\n    ssl_certificate_key " + tls.Key +
         ";\n    ssl_protocols " + tls.Protocols + ";\n    ssl_ciphers " + tls.Ciphers + ";";
}

// The configuration texts, with @FOLDER@, @ROOT@, @PORT@, @BACKEND@, @SSL@ and @TLS@ put in.
std::string Filled(std::string text, const std::string& folder, const std::string& root, int port,
                   int backendPort, const TTlsSetup* tls = nullptr) {
  // Every occurrence of each name is replaced, in this order. Without tls, @SSL@ and @TLS@ become
  // empty, which leaves a plain listen line.
  const std::pair<std::string, std::string> values[] = {
      {"@FOLDER@", folder},
      {"@ROOT@", root},
      {"@PORT@", std::to_string(port)},
      {"@BACKEND@", std::to_string(backendPort)},
      {"@MODULES@", ApacheModules},
      {"@SSL@", tls != nullptr ? " ssl" : ""},
      {"@TLS@", tls != nullptr ? NginxTlsLines(*tls) : ""}};
  for (const auto& [name, value] : values) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// daemon off keeps nginx in the foreground, so the forked pid is the server's own, and it is that
// pid which gets waited on and signalled. The probe format writes the seven fields ParseLogLine
// expects, in TLogLine's order. Every temp path points into the folder.
constexpr const char* NginxConfig = R"(daemon off;
worker_processes 1;
pid @FOLDER@/nginx.pid;
error_log @FOLDER@/error.log info;
events { worker_connections 64; }
http {
  log_format probe '$uri $status $body_bytes_sent "$http_range" "$http_if_range" $server_protocol $bytes_sent';
  access_log @FOLDER@/access.log probe;
  default_type application/octet-stream;
  client_body_temp_path @FOLDER@/client_body;
  proxy_temp_path @FOLDER@/proxy;
  fastcgi_temp_path @FOLDER@/fastcgi;
  uwsgi_temp_path @FOLDER@/uwsgi;
  scgi_temp_path @FOLDER@/scgi;
  limit_conn_zone $binary_remote_addr zone=peraddress:1m;
  server {
    listen 127.0.0.1:@PORT@@SSL@;
    @TLS@
    root @ROOT@;
    location /gz/ { gzip_static always; }
    # A redirection to wherever the query's "to" says.
    location = /jump { return 302 $arg_to; }
    location /paced/ { limit_rate 32m; }
    location /slow/ { limit_rate 2m; }
    location /single/ { limit_conn peraddress 1; limit_rate 8m; }
    location /whole/ { max_ranges 0; add_header Accept-Ranges bytes; limit_rate 8m; }
    location /proxy/ {
      proxy_pass http://127.0.0.1:@BACKEND@/;
      proxy_http_version 1.1;
    }
  }
}
)";

// Launch appends BasicAuth, ConnectPort and User lines as the setup and the effective user
// require.
constexpr const char* TinyproxyConfig = R"(Port @PORT@
Listen 127.0.0.1
Timeout 60
LogFile "@FOLDER@/error.log"
LogLevel Info
PidFile "@FOLDER@/tinyproxy.pid"
MaxClients 20
Allow 127.0.0.1
DisableViaHeader Yes
)";

// %B logs body bytes as 0 rather than "-", so stoll can read it, and %O logs all bytes sent.
// mod_ratelimit's rate-limit is in KiB/s, so 32768 is 32 MiB/s.
constexpr const char* ApacheConfig = R"(ServerRoot @FOLDER@
DefaultRuntimeDir @FOLDER@
PidFile @FOLDER@/httpd.pid
ServerName 127.0.0.1
Listen 127.0.0.1:@PORT@
LoadModule mpm_event_module @MODULES@/mod_mpm_event.so
LoadModule authz_core_module @MODULES@/mod_authz_core.so
LoadModule filter_module @MODULES@/mod_filter.so
LoadModule deflate_module @MODULES@/mod_deflate.so
LoadModule env_module @MODULES@/mod_env.so
LoadModule ratelimit_module @MODULES@/mod_ratelimit.so
ErrorLog @FOLDER@/error.log
LogFormat "%U %>s %B \"%{Range}i\" \"%{If-Range}i\" %H %O" probe
CustomLog @FOLDER@/access.log probe
DocumentRoot @ROOT@
<Directory />
  Require all denied
</Directory>
<Directory @ROOT@>
  Require all granted
</Directory>
<Location /paced/>
  SetOutputFilter RATE_LIMIT
  SetEnv rate-limit 32768
</Location>
<Location /gz/>
  SetOutputFilter DEFLATE
  SetEnv force-gzip 1
</Location>
)";

}  // namespace

// mkdir's failure on an existing folder is ignored. The object is returned even when every attempt
// fails; it then has Pid_ -1, so Running is false and Diagnostics holds the reason.
std::unique_ptr<TRealServer> TRealServer::Start(TServerKind kind, const std::string& folder,
                                                const std::string& root, int backendPort,
                                                const TTlsSetup& tls) {
  ::mkdir(folder.c_str(), 0755);
  std::unique_ptr<TRealServer> server(new TRealServer(kind, folder));
  // Each attempt draws a new port, so five lost races for a port in a row make Start give up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (server->Launch(root, backendPort, tls)) break;
  }
  return server;
}

std::unique_ptr<TRealServer> TRealServer::StartProxy(const std::string& folder,
                                                     const TProxySetup& setup) {
  ::mkdir(folder.c_str(), 0777);
  // Its log is written by the user it drops to.
  ::chmod(folder.c_str(), 0777);
  std::unique_ptr<TRealServer> server(new TRealServer(TServerKind::Tinyproxy, folder));
  // Set before Launch, which reads it into the configuration; tinyproxy ignores the root, backend
  // port and TLS arguments.
  server->Proxy_ = setup;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (server->Launch({}, 0, {})) break;
  }
  return server;
}

bool TRealServer::Launch(const std::string& root, int backendPort, const TTlsSetup& tls) {
  Port_ = FreePort();
  std::vector<std::string> arguments;
  if (Kind_ == TServerKind::Tinyproxy) {
    std::string config = Filled(TinyproxyConfig, Folder_, root, Port_, backendPort);
    // Login is already "user password", BasicAuth's own form.
    if (!Proxy_.Login.empty()) config += "BasicAuth " + Proxy_.Login + "\n";
    if (Proxy_.ConnectPort > 0)
      config += "ConnectPort " + std::to_string(Proxy_.ConnectPort) + "\n";
    // Only as root: tinyproxy then runs as nobody, which is why StartProxy opens the folder to
    // everyone.
    if (::geteuid() == 0) config += "User nobody\nGroup nogroup\n";
    WriteText(Folder_ + "/tinyproxy.conf", config);
    // -d keeps tinyproxy in the foreground, so the forked pid is the server's.
    arguments = {KOVARO_TINYPROXY, "-d", "-c", Folder_ + "/tinyproxy.conf"};
  } else if (Kind_ == TServerKind::Python) {
    arguments = {"/usr/bin/python3", "-u",          "-m", "http.server",        "--bind",
                 "127.0.0.1",        "--directory", root, std::to_string(Port_)};
  } else if (Kind_ != TServerKind::Apache) {
    WriteText(Folder_ + "/nginx.conf", Filled(NginxConfig, Folder_, root, Port_, backendPort,
                                              Kind_ == TServerKind::NginxTls ? &tls : nullptr));
    // -e keeps even the first messages away from the system's log folder.
    arguments = {KOVARO_NGINX,          "-p", Folder_, "-c", Folder_ + "/nginx.conf", "-e",
                 Folder_ + "/error.log"};
  } else {
    std::string config = Filled(ApacheConfig, Folder_, root, Port_, backendPort);
    // As root it must drop to a user; the served folder is readable by it.
    if (::geteuid() == 0) config += "User www-data\nGroup www-data\n";
    WriteText(Folder_ + "/httpd.conf", config);
    arguments = {KOVARO_APACHE, "-f", Folder_ + "/httpd.conf", "-DFOREGROUND"};
  }
  // argv points into the strings of arguments, which stay alive until execv has run.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Opened before the fork: the child of a process with threads may only make plain calls.
  const int output =
      ::open((Folder_ + "/output.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  Pid_ = ::fork();
  if (Pid_ == 0) {
    // A test that crashes or is killed takes its server with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output);
  // A failed fork leaves Pid_ negative, so Running is false.
  if (Pid_ < 0) return false;
  // Ready when the port accepts while the server still runs; a server that lost its port ends.
  const auto deadline = TClock::now() + std::chrono::seconds(30);
  int status = 0;
  while (TClock::now() < deadline) {
    // A nonzero result means the child has ended or waitpid failed. The child ends with exit code
    // 127 when exec fails, on a bad configuration, or when it lost its port. Either way this
    // attempt has failed.
    if (::waitpid(Pid_, &status, WNOHANG) != 0) {
      Pid_ = -1;
      return false;
    }
    // Another program may have taken the port: then this server ends.
    if (Accepts(Port_) && ::waitpid(Pid_, &status, WNOHANG) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After thirty seconds without an accepted connection, the child is ended so the next attempt
  // starts clean.
  Stop();
  return false;
}

void TRealServer::Stop() {
  // Pid_ is -1 after a stop or a failed launch, so a second call, such as the destructor's, does
  // nothing.
  if (Pid_ <= 0) return;
  ::kill(Pid_, SIGTERM);
  const auto deadline = TClock::now() + std::chrono::seconds(10);
  int status = 0;
  // Polling with WNOHANG bounds the wait. A child that outlasts SIGTERM for ten seconds is killed
  // and reaped.
  while (::waitpid(Pid_, &status, WNOHANG) == 0) {
    if (TClock::now() > deadline) {
      ::kill(Pid_, SIGKILL);
      ::waitpid(Pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Pid_ = -1;
}

TRealServer::~TRealServer() { Stop(); }

std::string TRealServer::Url(const std::string& path) const {
  return (Kind_ == TServerKind::NginxTls ? "https" : "http") + std::string("://127.0.0.1:") +
         std::to_string(Port_) + path;
}

// Fields are separated by spaces. A field that opens with a quote runs to the next quote not
// escaped by a backslash; the quotes are dropped and the escapes kept. For example, /a.bin 206
// 400000 "bytes=1-" "-" HTTP/1.1 400321 gives seven fields. Any other count, or a number stoi or
// stoll cannot read, rejects the line.
bool ParseLogLine(const std::string& text, TLogLine& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end;
    if (text[at] == '"') {
      end = at + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      fields.push_back(text.substr(at + 1, end - at - 1));
      ++end;
    } else {
      end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      fields.push_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
  if (fields.size() != 7) return false;
  try {
    line = {fields[0], std::stoi(fields[1]), std::stoll(fields[2]), fields[3], fields[4],
            fields[5], std::stoll(fields[6])};
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The whole log is read again on every call, and lines that do not parse are skipped.
std::vector<TLogLine> TRealServer::ReadLog() const {
  std::vector<TLogLine> lines;
  std::istringstream log(ReadText(Folder_ + "/access.log"));
  std::string text;
  TLogLine line;
  while (std::getline(log, text)) {
    if (ParseLogLine(text, line)) lines.push_back(line);
  }
  return lines;
}

// The logged path must equal path exactly. After ten seconds whatever matched is returned,
// possibly fewer lines than count; count 0 returns on the first read.
std::vector<TLogLine> TRealServer::LinesFor(const std::string& path, std::size_t count) const {
  const auto deadline = TClock::now() + std::chrono::seconds(10);
  std::vector<TLogLine> matching;
  for (;;) {
    matching.clear();
    for (const TLogLine& line : ReadLog()) {
      if (line.Path == path) matching.push_back(line);
    }
    if (matching.size() >= count || TClock::now() > deadline) return matching;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string TRealServer::Diagnostics() const {
  // A missing file adds nothing to the text.
  return ReadText(Folder_ + "/error.log") + ReadText(Folder_ + "/output.log");
}
