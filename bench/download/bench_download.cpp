// Downloads large files with the program's command line and its window, each in a process of
// its own, and in the same run with curl, wget and cp; prints for every tool the wall time, the
// CPU time of the whole process (user + system, from wait4), its context switches and its peak
// resident memory, with the ratios to curl and to cp. Cases:
//   length:  bodies of announced length (256 MiB, and 1 GiB beside it) served by nginx with
//            sendfile, from tmpfs (/dev/shm) when it has room;
//   chunked: a chunked body sent by a server thread of this program (sendfile between the chunk
//            lines), since nginx serves a static file with its length;
//   slow:    nginx with limit_rate 2m: how often the window's read-outs move and whether the
//            megabytes shown ever trail the speed shown;
//   https:   1 GiB from nginx over TLS (a certificate made for the run, given to each tool), the
//            command line beside curl and wget;
//   idle:    the CPU an idle window uses over 20 s.
// "bench_download connections [rounds]" measures the file's several connections instead (see
// ConnectionsMain): nginx pacing each connection, one connection held slower than the others,
// an unpaced 1 GiB file against one connection and curl, and the rate limit.
// "bench_download together [rounds]" measures several links at once (see TogetherMain): the
// simulator's slow files with -j 3 against -j 1, the wall times and their ratio.
// The front ends take the file page and the file-information document from the service
// simulator in this process, whose document names the fast source as the file's address; the
// simulator's threads are not counted in any front end's figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/service_sim/service_sim.h"

namespace {

constexpr char SuccessText[] = "Pobieranie zakończone sukcesem!";
constexpr std::size_t MiB = 1024 * 1024;
// A run that has not ended by then counts as failed rather than hanging the benchmark.
constexpr int RunLimitSeconds = 600;

// Set by Ctrl+C or SIGTERM: the benchmark stops at the next check and still cleans up (nginx,
// the temporary folder with its large files).
volatile std::sig_atomic_t Interrupted = 0;

void Interrupt(int) { Interrupted = 1; }

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- child processes ---------------------------------------------------------------------

pid_t Spawn(const std::vector<std::string>& args, const std::string& outputPath = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A helper never outlives the benchmark, even when the benchmark is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_DFL);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    if (!outputPath.empty()) {
      const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// What one process cost, from its start to its end.
struct TUsage {
  double Wall = 0;
  // User and system time of the whole process, every thread.
  double Cpu = 0;
  // Of that, the time in the program's own code rather than in the kernel's.
  double User = 0;
  long Switches = 0;
  // Of those, the ones the process asked for by waiting; the rest are preemptions.
  long Voluntary = 0;
  long PeakKiB = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs a program to its end; false unless it exits with 0.
bool RunTimed(const std::vector<std::string>& args, TUsage& usage,
              const std::string& outputPath = {}) {
  const double start = NowSeconds();
  const pid_t pid = Spawn(args, outputPath);
  int status = 0;
  rusage used{};
  if (pid < 0) return false;
  while (wait4(pid, &status, 0, &used) != pid) {
    if (errno != EINTR) return false;
    if (Interrupted) kill(pid, SIGTERM);
  }
  usage.Wall = NowSeconds() - start;
  usage.Cpu = Seconds(used.ru_utime) + Seconds(used.ru_stime);
  usage.User = Seconds(used.ru_utime);
  usage.Switches = used.ru_nvcsw + used.ru_nivcsw;
  usage.Voluntary = used.ru_nvcsw;
  usage.PeakKiB = used.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CanConnect(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A loopback listening socket on an ephemeral port; -1 on failure.
int ListenLoopback(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// ---- nginx with a private prefix ----------------------------------------------------------

// nginx in the foreground as one process (no workers that would switch to another user), its
// configuration, pid, logs and temporary folders all inside the given folder.
class TNginx {
 public:
  ~TNginx() { Stop(); }

  // Serves root over plain HTTP on Port(), and over TLS with the certificate on TlsPort().
  bool Start(const QString& prefix, const QString& root, const QString& certificate) {
    QDir().mkpath(prefix);
    Certificate_ = certificate;
    for (int attempt = 0; attempt < 5; ++attempt) {
      // The ports are free when probed; nginx takes them a moment later, so a clash is retried.
      const int probe = ListenLoopback(Port_);
      const int tlsProbe = ListenLoopback(TlsPort_);
      if (probe < 0 || tlsProbe < 0) return false;
      close(probe);
      close(tlsProbe);
      const QString conf = prefix + "/nginx.conf";
      ErrorLog_ = prefix + "/error.log";
      QFile file(conf);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
      QString config = Config(prefix, root, Port_);
      // Inside the "http" block, before its closing brace.
      config.insert(config.lastIndexOf(QLatin1Char('}')), TlsServer(root));
      file.write(config.toUtf8());
      file.close();
      Pid_ = Spawn({"nginx", "-p", prefix.toStdString() + "/", "-c", conf.toStdString(), "-e",
                    ErrorLog_.toStdString()},
                   (prefix + "/stdout.log").toStdString());
      for (int waited = 0; waited < 500; ++waited) {
        int status = 0;
        if (waitpid(Pid_, &status, WNOHANG) == Pid_) {
          Pid_ = -1;
          break;
        }
        if (CanConnect(Port_) && CanConnect(TlsPort_)) return true;
        usleep(10000);
      }
      Stop();
    }
    std::fprintf(stderr, "bench_download: nginx did not start:\n%s%s\n",
                 ReadText(ErrorLog_).c_str(),
                 ReadText(QFileInfo(ErrorLog_).path() + "/stdout.log").c_str());
    return false;
  }

  void Stop() {
    if (Pid_ <= 0) return;
    kill(Pid_, SIGTERM);
    waitpid(Pid_, nullptr, 0);
    Pid_ = -1;
  }

  std::uint16_t Port() const { return Port_; }
  std::uint16_t TlsPort() const { return TlsPort_; }

 private:
  // The same files over TLS.
  QString TlsServer(const QString& root) const {
    return QStringLiteral(
               "  server {\n"
               "    listen 127.0.0.1:%1 ssl;\n"
               "    ssl_certificate \"%2.pem\";\n"
               "    ssl_certificate_key \"%2.key\";\n"
               "    ssl_protocols TLSv1.2 TLSv1.3;\n"
               "    root \"%3\";\n"
               "  }\n")
        .arg(QString::number(TlsPort_), Certificate_, root);
  }

  static QString Config(const QString& prefix, const QString& root, std::uint16_t port) {
    const auto quoted = [](const QString& path) { return "\"" + path + "\""; };
    return QStringLiteral(
               "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
               "pid %1;\n"
               "error_log %2 warn;\n"
               "events { worker_connections 16; }\n"
               "http {\n"
               "  access_log off;\n"
               "  client_body_temp_path %3;\n"
               "  proxy_temp_path %4;\n"
               "  fastcgi_temp_path %5;\n"
               "  uwsgi_temp_path %6;\n"
               "  scgi_temp_path %7;\n"
               "  default_type application/octet-stream;\n"
               "  sendfile on;\n"
               "  sendfile_max_chunk 0;\n"
               "  tcp_nopush on;\n"
               "  keepalive_timeout 0;\n"
               // The connection that asks for no range or for the file's first byte is held
               // to a quarter of the others' pace.
               "  map $http_range $held_rate { \"\" 1m; \"~^bytes=0-\" 1m; default 4m; }\n"
               "  server {\n"
               "    listen 127.0.0.1:%8;\n"
               "    root %9;\n"
               // Paced in pieces of 64 KiB, not in bursts of a second's worth.
               "    location /slow/ { limit_rate 2m; sendfile_max_chunk 64k; }\n"
               "    location /paced/ { limit_rate 4m; sendfile_max_chunk 64k; }\n"
               "    location /held/ { limit_rate $held_rate; sendfile_max_chunk 64k; }\n"
               "  }\n"
               "}\n")
        .arg(quoted(prefix + "/nginx.pid"), quoted(prefix + "/error.log"),
             quoted(prefix + "/client_body"), quoted(prefix + "/proxy"),
             quoted(prefix + "/fastcgi"), quoted(prefix + "/uwsgi"), quoted(prefix + "/scgi"),
             QString::number(port), quoted(root));
  }

  pid_t Pid_ = -1;
  std::uint16_t Port_ = 0;
  std::uint16_t TlsPort_ = 0;
  QString Certificate_;
  QString ErrorLog_;
};

// ---- a fast chunked source ---------------------------------------------------------------

// Answers every GET with the whole file as a chunked body of large chunks, the chunk data going
// from the page cache to the socket with sendfile. One connection at a time: the window and curl
// never download at once.
class TChunkServer {
 public:
  static constexpr std::size_t ChunkSize = 1 * MiB;

  ~TChunkServer() { Stop(); }

  bool Start(const std::string& path, std::uint64_t size) {
    Path_ = path;
    Size_ = size;
    ListenFd_ = ListenLoopback(Port_);
    if (ListenFd_ < 0) return false;
    Thread_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    if (ListenFd_ < 0) return;
    Stopping_ = true;
    // Wakes the blocked accept().
    shutdown(ListenFd_, SHUT_RDWR);
    Thread_.join();
    close(ListenFd_);
    ListenFd_ = -1;
  }

  std::uint16_t Port() const { return Port_; }

 private:
  void AcceptLoop() {
    while (!Stopping_) {
      const int fd = accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Serve(fd);
      close(fd);
    }
  }

  static bool SendText(int fd, const std::string& text, bool more) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t sent =
          send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }

  void Serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (head.size() > 65536 || poll(&p, 1, 10000) <= 0) return;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    if (head.rfind("GET ", 0) != 0) {
      SendText(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n", false);
      return;
    }
    const int file = open(Path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    bool ok = SendText(fd,
                       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                       true);
    off_t offset = 0;
    while (ok && static_cast<std::uint64_t>(offset) < Size_) {
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, Size_ - offset));
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", chunk);
      ok = SendText(fd, line, true);
      for (std::size_t left = chunk; ok && left > 0;) {
        const ssize_t sent = sendfile(fd, file, &offset, left);
        if (sent < 0 && errno == EINTR) continue;
        ok = sent > 0;
        if (ok) left -= static_cast<std::size_t>(sent);
      }
      ok = ok && SendText(fd, "\r\n", true);
    }
    if (ok) SendText(fd, "0\r\n\r\n", false);
    close(file);
  }

  std::string Path_;
  std::uint64_t Size_ = 0;
  int ListenFd_ = -1;
  std::uint16_t Port_ = 0;
  std::atomic<bool> Stopping_{false};
  std::thread Thread_;
};

// ---- files ----------------------------------------------------------------------------------

QByteArray FileHash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  return hash.addData(&file) ? hash.result() : QByteArray();
}

// Writes the simulator's generated content of the key; its hash, empty on failure.
QByteArray WriteSource(const QString& path, const std::string& key, std::uint64_t size) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  std::vector<char> block(4 * MiB);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (std::uint64_t offset = 0; offset < size && !Interrupted;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
    kovaro::sim::FillContent(key, offset, block.data(), n);
    hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(n)));
    if (file.write(block.data(), static_cast<qint64>(n)) != static_cast<qint64>(n)) return {};
    offset += n;
  }
  return Interrupted ? QByteArray() : hash.result();
}

// Reads the whole response from the source with a plain socket and drops it: the source's own
// speed, to show that it is not what limits the clients. Seconds, or a negative value on failure.
double RawSourceSeconds(const std::string& url, std::uint64_t size) {
  const std::size_t hostStart = url.find("://") + 3;
  const std::size_t pathStart = url.find('/', hostStart);
  const std::string hostPort = url.substr(hostStart, pathStart - hostStart);
  const auto port = static_cast<std::uint16_t>(std::stoi(hostPort.substr(hostPort.find(':') + 1)));
  const double start = NowSeconds();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      "GET " + url.substr(pathStart) + " HTTP/1.0\r\nHost: " + hostPort + "\r\n\r\n";
  std::uint64_t received = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    std::vector<char> buffer(4 * MiB);
    for (ssize_t got; (got = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
      received += static_cast<std::uint64_t>(got);
    }
  }
  close(fd);
  // Head and chunk lines come on top of the body.
  return received >= size ? NowSeconds() - start : -1;
}

// Size and content hash against the source; prints what differs.
bool SameFile(const char* who, const QString& path, std::uint64_t size, const QByteArray& hash) {
  const QFileInfo info(path);
  if (!info.exists() || static_cast<std::uint64_t>(info.size()) != size) {
    std::fprintf(stderr, "bench_download: %s: %s has %lld B, expected %llu B\n", who,
                 qPrintable(path), info.exists() ? static_cast<long long>(info.size()) : -1LL,
                 static_cast<unsigned long long>(size));
    return false;
  }
  if (FileHash(path) != hash) {
    std::fprintf(stderr, "bench_download: %s: %s differs from the source\n", who, qPrintable(path));
    return false;
  }
  return true;
}

double Median(std::vector<double> values) {
  // A tool a case leaves out has no runs.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- one case -----------------------------------------------------------------------------

struct TCase {
  std::string Name;
  const char* Source;
  std::string Key;
  std::string Title;
  QString SourcePath;
  std::string FileUrl;
  std::uint64_t Size = 0;
  QByteArray Hash;
  // The targets the program must show are figures of the large case from nginx.
  bool Targets = false;
  // Over TLS: the certificate each tool is told to trust; the window is left out.
  QString Certificate = {};
};

// "curl+sync -f": curl, then its file flushed to disk, as the program flushes the file it
// renames; on tmpfs the flush is free, on a disk it shows what the program's fsyncs cost.
enum TTool { tCli, tWindow, tCurl, tCurlSync, tWget, tCopy, ToolCount };
const char* const ToolNames[ToolCount] = {"kovarodl --cli", "window",  "curl -0 -o",
                                          "curl+sync -f",   "wget -O", "cp"};

struct TFigures {
  std::vector<TUsage> Runs[ToolCount];
  // The window's CPU from its click to its end, as the window process measured it.
  std::vector<double> WindowDownloadCpu;
  std::vector<double> Source;
};

std::string FrontLink(const kovaro::sim::TServiceSim& sim, const std::string& key,
                      const std::string& title) {
  return "http://127.0.0.1:" + std::to_string(sim.Port()) + "/audio/" + key + "/" + title;
}

std::string Domain(const kovaro::sim::TServiceSim& sim) {
  return "0.0.1:" + std::to_string(sim.Port());
}

// The number after "name " in a front end's output; empty when it did not print it.
std::optional<double> OutputFigure(const QString& path, const char* name) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray prefix = QByteArray(name) + ' ';
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.startsWith(prefix)) return line.mid(prefix.size()).toDouble();
  }
  return std::nullopt;
}

bool RunCase(kovaro::sim::TServiceSim& sim, const TCase& c, int rounds, TFigures& figures) {
  const QString work = QDir::currentPath();
  const QString downloads = work + "/Pobrane Pliki";
  QDir().mkpath(downloads);
  const QString ours = downloads + "/" + QString::fromStdString(c.Title) + ".mp3";
  const QString curlOut = downloads + "/curl.out";
  const QString wgetOut = downloads + "/wget.out";
  const QString copyOut = downloads + "/cp.out";
  const QString frontLog = work + "/front.log";
  const std::string simBase = "http://127.0.0.1:" + std::to_string(sim.Port());
  const std::string link = FrontLink(sim, c.Key, c.Title);
  std::printf("\n%s: %llu MiB from %s, %d rounds\n", c.Name.c_str(),
              static_cast<unsigned long long>(c.Size / MiB), c.Source, rounds);
  std::fflush(stdout);
  // The page and the document the front ends ask the simulator for, for curl to ask the same.
  std::vector<std::string> targets = {
      "/audio/" + c.Key + "/" + c.Title,
      "/xml/plik/" + c.Key + "/" + Domain(sim) + "/undefined/undefined"};
  const bool tls = !c.Certificate.isEmpty();
  const std::string certificate = c.Certificate.toStdString();
  for (int round = 1; round <= rounds; ++round) {
    const double sourceSeconds = tls ? 0 : RawSourceSeconds(c.FileUrl, c.Size);
    if (sourceSeconds < 0) {
      std::fprintf(stderr, "bench_download: the source did not send the whole file\n");
      return false;
    }
    if (!tls) figures.Source.push_back(sourceSeconds);

    std::vector<std::string> curl = {"curl", "-0", "-s", "-f", "-b", ""};
    for (const std::string& target : targets) {
      curl.insert(curl.end(), {"-o", "/dev/null", simBase + target});
    }
    if (tls) curl.insert(curl.end(), {"--cacert", certificate});
    curl.insert(curl.end(), {"-o", curlOut.toStdString(), c.FileUrl});
    std::string curlThenSync;
    for (const std::string& arg : curl) curlThenSync += "'" + arg + "' ";
    curlThenSync += "&& sync -f '" + curlOut.toStdString() + "'";
    struct TStep {
      TTool Tool;
      std::vector<std::string> Args;
      QString Output;
    };
    std::vector<std::string> cli = {BENCH_FRONT_EXE, "--cli", Domain(sim), link};
    std::vector<std::string> wget = {"wget", "--no-config", "-q", "-O", wgetOut.toStdString()};
    if (tls) {
      cli.insert(cli.end(), {"--ca-certificate", certificate});
      wget.push_back("--ca-certificate=" + certificate);
    }
    wget.push_back(c.FileUrl);
    const TStep steps[] = {
        {tCli, cli, ours},
        {tWindow, {BENCH_FRONT_EXE, "--window", Domain(sim), link}, ours},
        {tCurl, curl, curlOut},
        {tCurlSync, {"sh", "-c", curlThenSync}, curlOut},
        {tWget, wget, wgetOut},
        {tCopy, {"cp", c.SourcePath.toStdString(), copyOut.toStdString()}, copyOut},
    };
    std::string line;
    for (const TStep& step : steps) {
      if (tls && step.Tool == tWindow) continue;
      TUsage usage;
      if (!RunTimed(step.Args, usage, frontLog.toStdString())) {
        std::fprintf(stderr, "bench_download: %s failed:\n%s\n", ToolNames[step.Tool],
                     ReadText(frontLog).c_str());
        return false;
      }
      if (!SameFile(ToolNames[step.Tool], step.Output, c.Size, c.Hash)) return false;
      QFile::remove(step.Output);
      if (step.Tool == tWindow) {
        if (const auto cpu = OutputFigure(frontLog, "download-cpu")) {
          figures.WindowDownloadCpu.push_back(*cpu);
        }
      }
      figures.Runs[step.Tool].push_back(usage);
      char text[96];
      std::snprintf(text, sizeof text, "%s %.3f/%.3f s", ToolNames[step.Tool], usage.Wall,
                    usage.Cpu);
      line += (line.empty() ? "" : ", ") + std::string(text);
      if (Interrupted) return false;
    }
    std::printf("  round %d (wall/CPU): %s\n", round, line.c_str());
    std::fflush(stdout);
  }
  return true;
}

double MedianOf(const std::vector<TUsage>& runs, double TUsage::*field) {
  std::vector<double> values;
  for (const TUsage& u : runs) values.push_back(u.*field);
  return Median(values);
}

double MedianSwitches(const std::vector<TUsage>& runs, long TUsage::*field = &TUsage::Switches) {
  std::vector<double> values;
  for (const TUsage& u : runs) values.push_back(static_cast<double>(u.*field));
  return Median(values);
}

long PeakOf(const std::vector<TUsage>& runs) {
  long peak = 0;
  for (const TUsage& u : runs) peak = std::max(peak, u.PeakKiB);
  return peak;
}

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

void PrintFigures(const TCase& c, const TFigures& f) {
  const double mib = static_cast<double>(c.Size) / MiB;
  double wall[ToolCount];
  double cpu[ToolCount];
  for (int t = 0; t < ToolCount; ++t) {
    wall[t] = MedianOf(f.Runs[t], &TUsage::Wall);
    cpu[t] = MedianOf(f.Runs[t], &TUsage::Cpu);
  }
  std::printf(
      "  medians        wall s  MiB/s  CPU s (user)  wall/curl CPU/curl wall/cp CPU/cp"
      "  switches (waits)  peak MiB\n");
  for (int t = 0; t < ToolCount; ++t) {
    if (f.Runs[t].empty()) continue;
    std::printf("  %-14s %6.3f %6.0f %6.3f (%5.3f) %8.2f %8.2f %7.2f %6.2f %9.0f %7.0f %9.1f\n",
                ToolNames[t], wall[t], mib / wall[t], cpu[t], MedianOf(f.Runs[t], &TUsage::User),
                wall[t] / wall[tCurl], cpu[t] / cpu[tCurl], wall[t] / wall[tCopy],
                cpu[t] / cpu[tCopy], MedianSwitches(f.Runs[t]),
                MedianSwitches(f.Runs[t], &TUsage::Voluntary), PeakOf(f.Runs[t]) / 1024.0);
  }
  if (!f.Source.empty()) {
    const double source = Median(f.Source);
    std::printf("  source alone (plain socket, body dropped): %.3f s (%.0f MiB/s)\n", source,
                mib / source);
  }
  if (!f.WindowDownloadCpu.empty()) {
    const double download = Median(f.WindowDownloadCpu);
    std::printf("  window: CPU from click to end %.3f s, start-up and close %.3f s\n", download,
                cpu[tWindow] - download);
  }
  const double cliSwitches = MedianSwitches(f.Runs[tCli]);
  const double cliPeak = PeakOf(f.Runs[tCli]) / 1024.0;
  const double windowPeak = PeakOf(f.Runs[tWindow]) / 1024.0;
  if (!c.Certificate.isEmpty()) {
    std::printf(
        "  targets: --cli CPU/curl %.2f <= 1.05: %s; --cli wall/curl %.2f <= 1.05: %s;\n"
        "           peak --cli %.1f MiB < 64 MiB: %s\n",
        cpu[tCli] / cpu[tCurl], Verdict(cpu[tCli] / cpu[tCurl] <= 1.05), wall[tCli] / wall[tCurl],
        Verdict(wall[tCli] / wall[tCurl] <= 1.05), cliPeak, Verdict(cliPeak < 64));
    return;
  }
  if (!c.Targets) return;
  std::printf("  targets: --cli CPU/curl %.2f <= 0.6: %s; --cli wall/curl %.2f <= 0.7: %s;\n",
              cpu[tCli] / cpu[tCurl], Verdict(cpu[tCli] / cpu[tCurl] <= 0.6),
              wall[tCli] / wall[tCurl], Verdict(wall[tCli] / wall[tCurl] <= 0.7));
  std::printf("           --cli switches %.0f < 1000: %s; window CPU/--cli %.2f <= 1.2: %s;\n",
              cliSwitches, Verdict(cliSwitches < 1000), cpu[tWindow] / cpu[tCli],
              Verdict(cpu[tWindow] / cpu[tCli] <= 1.2));
  std::printf("           peak --cli %.1f MiB, window %.1f MiB < 64 MiB: %s\n", cliPeak, windowPeak,
              Verdict(cliPeak < 64 && windowPeak < 64));
}

// ---- the slow link and the idle window ------------------------------------------------------

// "1,2305 MB z 4,5 MB" or "126 KB/s": the leading number, whatever the decimal separator.
double LeadingNumber(QString text) {
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  return text.section(QLatin1Char(' '), 0, 0).toDouble();
}

bool SlowCase(kovaro::sim::TServiceSim& sim, const std::string& key, std::uint64_t size) {
  const QString log = QDir::currentPath() + "/slow.log";
  std::printf("\nslow link: %llu MiB from nginx with limit_rate 2m, through the window\n",
              static_cast<unsigned long long>(size / MiB));
  std::fflush(stdout);
  TUsage usage;
  if (!RunTimed({BENCH_FRONT_EXE, "--window", Domain(sim), FrontLink(sim, key, "Slow"), "--log"},
                usage, log.toStdString())) {
    std::fprintf(stderr, "bench_download: the slow download failed:\n%s\n", ReadText(log).c_str());
    return false;
  }
  QFile::remove(QDir::currentPath() + "/Pobrane Pliki/Slow.mp3");
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) return false;
  std::vector<long long> changes;
  std::map<long long, int> perSecond;
  int ticks = 0;
  int trailing = 0;
  // The speed is the try's bytes over the seconds since its first body byte, which came before
  // the first change of the megabytes.
  long long firstBytesMs = -1;
  QTextStream lines(&file);
  while (!lines.atEnd()) {
    const QString line = lines.readLine();
    const long long ms = line.section(QLatin1Char(' '), 0, 0).toLongLong();
    const QString what = line.section(QLatin1Char(' '), 1, 1);
    const QString text = line.section(QLatin1Char(' '), 2);
    if (what == QLatin1String("megabytes")) {
      if (firstBytesMs < 0 && LeadingNumber(text) > 0) firstBytesMs = ms;
      changes.push_back(ms);
      ++perSecond[ms / 1000];
    } else if (what == QLatin1String("tick")) {
      const QString megabytes = text.section(QStringLiteral(" | "), 0, 0);
      const QString speed = text.section(QStringLiteral(" | "), 1, 1);
      if (speed.isEmpty() || firstBytesMs < 0) continue;
      ++ticks;
      // The largest position the megabytes can stand for against the smallest count of bytes
      // the speed can stand for, both rounded to four decimals, over the least time the try can
      // have been receiving.
      const double seconds = static_cast<double>(ms - firstBytesMs) / 1000;
      const double shownBytes = (LeadingNumber(megabytes) + 0.00005) * 1024000;
      const double speedBytes = (LeadingNumber(speed) - 0.00005) * 1000 * seconds;
      if (shownBytes < speedBytes) ++trailing;
    }
  }
  if (changes.size() < 2) {
    std::fprintf(stderr, "bench_download: the read-outs did not move\n");
    return false;
  }
  const double span = (changes.back() - changes.front()) / 1000.0;
  const double rate = (changes.size() - 1) / span;
  // Whole seconds only: the first and the last are cut by the start and the end.
  int fewest = -1;
  for (auto it = perSecond.begin(); it != perSecond.end(); ++it) {
    if (it == perSecond.begin() || std::next(it) == perSecond.end()) continue;
    fewest = fewest < 0 ? it->second : std::min(fewest, it->second);
  }
  std::printf(
      "  %.1f s; megabytes read-out changed %zu times: %.1f a second, fewest in a whole "
      "second %d (goal >= 5: %s)\n",
      span, changes.size(), rate, fewest, Verdict(fewest >= 5));
  std::printf("  ticks %d, megabytes shown behind the speed shown at %d (goal 0: %s)\n", ticks,
              trailing, Verdict(trailing == 0));
  std::printf("  window process: %.3f s wall, %.3f s CPU, %ld switches\n", usage.Wall, usage.Cpu,
              usage.Switches);
  return true;
}

bool IdleCase(int seconds) {
  const QString log = QDir::currentPath() + "/idle.log";
  TUsage usage;
  if (!RunTimed({BENCH_FRONT_EXE, "--idle", std::to_string(seconds)}, usage, log.toStdString())) {
    std::fprintf(stderr, "bench_download: the idle window failed:\n%s\n", ReadText(log).c_str());
    return false;
  }
  const auto cpu = OutputFigure(log, "idle-cpu");
  if (!cpu) return false;
  const double share = *cpu / seconds * 100;
  std::printf("\nidle window: %.3f s CPU over %d s, %.3f %% of a core (goal <= 0.5 %%: %s)\n", *cpu,
              seconds, share, Verdict(share <= 0.5));
  return true;
}

// Bytes free in the file system of the path.
std::uint64_t FreeBytes(const char* path) {
  struct statvfs st {};
  if (statvfs(path, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// A server certificate for 127.0.0.1 at path.pem, its key at path.key.
bool MakeCertificate(const QString& path) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      path.toStdString() + ".key' -out '" + path.toStdString() + ".pem' >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "bench_download: openssl could not make the certificate\n");
  return false;
}

// ---- several connections per file -----------------------------------------------------------

// One tool of a case of several connections: its command and the file it leaves.
struct TConnectionTool {
  std::string Name;
  std::vector<std::string> Args;
  QString Output;
};

// The program's command line in a process of its own, with the settings the front end takes
// from its environment (see bench_download_front.cpp).
std::vector<std::string> FrontCli(const kovaro::sim::TServiceSim& sim, const std::string& key,
                                  const std::string& title, const std::string& environment) {
  std::vector<std::string> args = {"env"};
  if (!environment.empty()) args.push_back(environment);
  args.insert(args.end(), {BENCH_FRONT_EXE, "--cli", Domain(sim), FrontLink(sim, key, title)});
  return args;
}

// Runs each tool once a round, in turn, checking and removing its file; the runs of each tool.
bool RunTools(const std::vector<TConnectionTool>& tools, int rounds, std::uint64_t size,
              const QByteArray& hash, std::vector<std::vector<TUsage>>& runs) {
  const std::string log = (QDir::currentPath() + "/tool.log").toStdString();
  runs.assign(tools.size(), {});
  for (int round = 1; round <= rounds && !Interrupted; ++round) {
    std::string line;
    for (std::size_t t = 0; t < tools.size(); ++t) {
      TUsage usage;
      if (!RunTimed(tools[t].Args, usage, log)) {
        std::fprintf(stderr, "bench_download: %s failed:\n%s\n", tools[t].Name.c_str(),
                     ReadText(QString::fromStdString(log)).c_str());
        return false;
      }
      if (!SameFile(tools[t].Name.c_str(), tools[t].Output, size, hash)) return false;
      QFile::remove(tools[t].Output);
      runs[t].push_back(usage);
      char text[128];
      std::snprintf(text, sizeof text, "%s %.2f/%.2f s", tools[t].Name.c_str(), usage.Wall,
                    usage.Cpu);
      line += (line.empty() ? "" : ", ") + std::string(text);
    }
    std::printf("  round %d (wall/CPU): %s\n", round, line.c_str());
    std::fflush(stdout);
  }
  return !Interrupted;
}

// The median wall and CPU time of each tool, its speed and its peak memory; the median walls.
std::vector<double> PrintTools(const std::vector<TConnectionTool>& tools,
                               const std::vector<std::vector<TUsage>>& runs, std::uint64_t size) {
  const double mib = static_cast<double>(size) / MiB;
  std::vector<double> walls;
  std::printf("  medians                          wall s   MiB/s   CPU s  CPU ms/MiB  peak MiB\n");
  for (std::size_t t = 0; t < tools.size(); ++t) {
    const double wall = MedianOf(runs[t], &TUsage::Wall);
    const double cpu = MedianOf(runs[t], &TUsage::Cpu);
    walls.push_back(wall);
    std::printf("  %-32s %6.2f %7.1f %7.3f %11.2f %9.1f\n", tools[t].Name.c_str(), wall, mib / wall,
                cpu, cpu / mib * 1000, PeakOf(runs[t]) / 1024.0);
  }
  return walls;
}

// The bytes a process has written so far, /proc/PID/io's wchar: with several connections the
// file grows at many offsets at once, so neither its size nor its allocated blocks (reserved
// ahead) tell what arrived; every byte of the body goes through one pwrite. The identity's ranges
// would tell it only at its checkpoints, the server's log only when a request ends.
std::optional<double> WrittenBy(pid_t pid) {
  const std::string text = ReadText(QStringLiteral("/proc/%1/io").arg(pid));
  const std::size_t at = text.find("wchar: ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(text.substr(at + 7));
}

// The program with a limit of rate bytes a second over its connections on an unpaced file,
// sampled once a second from outside: the bytes a second over the run's last 10 seconds.
bool RateCase(const kovaro::sim::TServiceSim& sim, const std::string& key, std::uint64_t size,
              const QByteArray& hash, long long rate) {
  std::printf("\nrate limit: %llu MiB from nginx unpaced, 4 connections, limit %lld B/s\n",
              static_cast<unsigned long long>(size / MiB), rate);
  std::fflush(stdout);
  const std::string log = (QDir::currentPath() + "/rate.log").toStdString();
  const double start = NowSeconds();
  const pid_t pid =
      Spawn(FrontCli(sim, key, "Rate", "KOVARODL_BENCH_RATE=" + std::to_string(rate)), log);
  std::vector<std::pair<double, double>> samples;
  int status = 0;
  for (int second = 1; waitpid(pid, &status, WNOHANG) == 0; ++second) {
    if (Interrupted) kill(pid, SIGTERM);
    if (const auto written = WrittenBy(pid)) samples.emplace_back(NowSeconds() - start, *written);
    const double next = start + second;
    if (next > NowSeconds()) usleep(static_cast<useconds_t>((next - NowSeconds()) * 1e6));
  }
  const QString saved = QDir::currentPath() + "/Pobrane Pliki/Rate.mp3";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !SameFile("rate", saved, size, hash)) {
    std::fprintf(stderr, "bench_download: the limited download failed:\n%s\n",
                 ReadText(QString::fromStdString(log)).c_str());
    return false;
  }
  QFile::remove(saved);
  const double wall = NowSeconds() - start;
  if (samples.size() < 12) {
    std::fprintf(stderr, "bench_download: the limited download took only %.1f s\n", wall);
    return false;
  }
  const auto& [lastAt, lastBytes] = samples.back();
  auto earlier = samples.begin();
  while (std::next(earlier)->first <= lastAt - 10) ++earlier;
  const double measured = (lastBytes - earlier->second) / (lastAt - earlier->first);
  const double error = (measured - static_cast<double>(rate)) / static_cast<double>(rate) * 100;
  std::printf(
      "  %.1f s in all (%.0f B/s on average); over the last %.1f s sampled: %.0f B/s, "
      "%+.2f %% (goal within 5 %%: %s)\n",
      wall, static_cast<double>(size) / wall, lastAt - earlier->first, measured, error,
      Verdict(std::abs(error) <= 5));
  return true;
}

// A file whose connections nginx paces at 4 MiB/s each: the program's connections against one
// connection and against aria2c; then one connection held at 1 MiB/s; then 1 GiB unpaced; then
// the rate limit.
bool ConnectionsCases(kovaro::sim::TServiceSim& sim, const std::string& nginxBase, int rounds) {
  const QString work = QDir::currentPath();
  const QString downloads = work + "/Pobrane Pliki";
  QDir().mkpath(downloads);
  struct TSource {
    std::string Key;
    std::uint64_t Size;
    QByteArray Hash;
  };
  TSource paced{"conn64", 64 * MiB, {}};
  TSource large{"conn1g", 1024 * MiB, {}};
  for (TSource* source : {&paced, &large}) {
    source->Hash = WriteSource(work + "/www/" + QString::fromStdString(source->Key) + ".bin",
                               source->Key, source->Size);
    if (source->Hash.isEmpty()) return false;
  }
  // The paced file under each pace, the same bytes.
  for (const char* folder : {"paced", "held"}) {
    QDir().mkpath(work + "/www/" + folder);
    const QString path = work + "/www/" + folder + "/conn64.bin";
    if (!QFile::exists(path) && !QFile::copy(work + "/www/conn64.bin", path)) return false;
  }
  const std::pair<const char*, std::string> addresses[] = {
      {"paced", nginxBase + "/paced/conn64.bin"},
      {"held", nginxBase + "/held/conn64.bin"},
      {"rate", nginxBase + "/conn64.bin"},
      {"large", nginxBase + "/conn1g.bin"}};
  for (const auto& [key, address] : addresses) {
    sim.AddGenerated(key, 1);
    sim.SetFileAddress(key, address);
  }
  const auto aria2 = [&](const std::string& url) {
    return TConnectionTool{
        "aria2c -x4 -s4 -k1M",
        {"aria2c", "-x4", "-s4", "-k1M", "-q", "--allow-overwrite=true",
         "--auto-file-renaming=false", "-d", downloads.toStdString(), "-o", "aria2.out", url},
        downloads + "/aria2.out"};
  };
  const auto ours = [&](const char* key, const char* title, const char* name, const char* env) {
    return TConnectionTool{name, FrontCli(sim, key, title, env), downloads + "/" + title + ".mp3"};
  };

  std::printf("\npaced: 64 MiB, nginx limit_rate 4m a connection, %d rounds\n", rounds);
  const std::vector<TConnectionTool> pacedTools = {
      ours("paced", "Paced", "kovarodl (4 connections)", ""),
      ours("paced", "Paced", "kovarodl -x 1", "KOVARODL_BENCH_CONNECTIONS=1"),
      aria2(nginxBase + "/paced/conn64.bin")};
  std::vector<std::vector<TUsage>> runs;
  if (!RunTools(pacedTools, rounds, paced.Size, paced.Hash, runs)) return false;
  const std::vector<double> pacedWall = PrintTools(pacedTools, runs, paced.Size);
  std::printf(
      "  -x 1 / 4 connections: %.2f (goal >= 3.5: %s); 4 connections / aria2c: %.3f "
      "(goal <= 1.03: %s)\n",
      pacedWall[1] / pacedWall[0], Verdict(pacedWall[1] / pacedWall[0] >= 3.5),
      pacedWall[0] / pacedWall[2], Verdict(pacedWall[0] / pacedWall[2] <= 1.03));

  std::printf(
      "\nheld: the same file, the connection that asks from byte 0 (or for no range) held "
      "at 1m, the others at 4m, %d rounds\n",
      rounds);
  const std::vector<TConnectionTool> heldTools = {
      ours("held", "Held", "kovarodl (4 connections)", ""), aria2(nginxBase + "/held/conn64.bin")};
  if (!RunTools(heldTools, rounds, paced.Size, paced.Hash, runs)) return false;
  const std::vector<double> heldWall = PrintTools(heldTools, runs, paced.Size);
  std::printf(
      "  -x 1 at 4m (above) / 4 connections held: %.2f (goal >= 3.5: %s); "
      "4 connections / aria2c: %.3f\n",
      pacedWall[1] / heldWall[0], Verdict(pacedWall[1] / heldWall[0] >= 3.5),
      heldWall[0] / heldWall[1]);

  std::printf("\nlarge: 1 GiB from nginx unpaced, %d rounds\n", rounds);
  const std::vector<TConnectionTool> largeTools = {
      ours("large", "Large", "kovarodl (4 connections)", ""),
      ours("large", "Large", "kovarodl -x 1", "KOVARODL_BENCH_CONNECTIONS=1"),
      {"curl -o",
       {"curl", "-s", "-f", "-o", (downloads + "/curl.out").toStdString(),
        nginxBase + "/conn1g.bin"},
       downloads + "/curl.out"}};
  if (!RunTools(largeTools, rounds, large.Size, large.Hash, runs)) return false;
  const std::vector<double> largeWall = PrintTools(largeTools, runs, large.Size);
  const double cpu4 = MedianOf(runs[0], &TUsage::Cpu);
  const double cpu1 = MedianOf(runs[1], &TUsage::Cpu);
  const double cpuCurl = MedianOf(runs[2], &TUsage::Cpu);
  const double peak = std::max(PeakOf(runs[0]), PeakOf(runs[1])) / 1024.0;
  std::printf(
      "  4 connections / -x 1: wall %.3f, CPU %.3f (goal within 5 %%: %s); "
      "/ curl: wall %.3f, CPU %.3f; -x 1 / curl: wall %.3f, CPU %.3f\n",
      largeWall[0] / largeWall[1], cpu4 / cpu1,
      Verdict(largeWall[0] / largeWall[1] <= 1.05 && cpu4 / cpu1 <= 1.05),
      largeWall[0] / largeWall[2], cpu4 / cpuCurl, largeWall[1] / largeWall[2], cpu1 / cpuCurl);
  std::printf("  peak (VmHWM) %.1f MiB < 64 MiB: %s\n", peak, Verdict(peak < 64));
  return RateCase(sim, "rate", paced.Size, paced.Hash, 2 * static_cast<long long>(MiB));
}

int ConnectionsMain(int rounds) {
  const std::uint64_t needed = (64 + 2 * 64 + 2 * 1024 + 64) * MiB;
  const QString base =
      FreeBytes("/dev/shm") > needed ? QStringLiteral("/dev/shm") : QDir::tempPath();
  QTemporaryDir work(base + "/bench_download-XXXXXX");
  if (!work.isValid() || !QDir().mkpath(work.filePath("www"))) {
    std::fprintf(stderr, "bench_download: no temporary folder\n");
    return 1;
  }
  QDir::setCurrent(work.path());
  std::printf(
      "bench_download connections: kovarodl --cli, each run its own process, against "
      "aria2c and curl; files in %s; medians of %d rounds\n",
      qPrintable(base), rounds);
  TNginx nginx;
  kovaro::sim::TServiceSim sim;
  bool passed = MakeCertificate(work.filePath("tls")) &&
                nginx.Start(work.filePath("nginx"), work.filePath("www"), work.filePath("tls"));
  if (passed && sim.Start(0) == 0) {
    std::fprintf(stderr, "bench_download: the simulator did not start\n");
    passed = false;
  }
  if (passed)
    passed = ConnectionsCases(sim, "http://127.0.0.1:" + std::to_string(nginx.Port()), rounds);
  sim.Stop();
  nginx.Stop();
  QDir::setCurrent(QDir::tempPath());
  if (Interrupted) std::fprintf(stderr, "bench_download: interrupted\n");
  return passed ? 0 : 1;
}
// ---- several links at once --------------------------------------------------------------------

// The command line with -j jobs on every link of the simulator's slow files, saved into folder.
std::vector<std::string> TogetherCli(const kovaro::sim::TServiceSim& sim, int files, int jobs,
                                     const std::string& folder) {
  std::vector<std::string> args = {
      BENCH_FRONT_EXE,      "--cli", Domain(sim), FrontLink(sim, "slow-0", "Plik0"), "-q", "-j",
      std::to_string(jobs), "-P",    folder};
  for (int i = 1; i < files; ++i) {
    const std::string number = std::to_string(i);
    args.push_back(FrontLink(sim, "slow-" + number, "Plik" + number));
  }
  return args;
}

// Every file of a together run whole in its folder, which then goes.
bool TogetherFilesWhole(const QString& folder, int files, std::uint64_t size) {
  bool whole = true;
  for (int i = 0; i < files; ++i) {
    const std::string key = "slow-" + std::to_string(i);
    QByteArray content(static_cast<qsizetype>(size), '\0');
    kovaro::sim::FillContent(key, 0, content.data(), size);
    whole = whole && SameFile(key.c_str(), folder + QStringLiteral("/Plik%1.mp3").arg(i), size,
                              QCryptographicHash::hash(content, QCryptographicHash::Sha256));
  }
  QDir(folder).removeRecursively();
  return whole;
}

// Six slow files of the simulator (each of its connections paced at a piece every few
// milliseconds), one after another (-j 1) and three at once (-j 3): the wall time of each, and
// how many times faster three at once are.
int TogetherMain(int rounds) {
  constexpr int Files = 6;
  constexpr std::uint64_t Size = 4 * MiB;
  QTemporaryDir work(QDir::tempPath() + "/bench_download-XXXXXX");
  if (!work.isValid()) {
    std::fprintf(stderr, "bench_download: no temporary folder\n");
    return 1;
  }
  QDir::setCurrent(work.path());
  kovaro::sim::TServiceSim sim;
  for (int i = 0; i < Files; ++i) sim.AddGenerated("slow-" + std::to_string(i), Size);
  if (sim.Start(0) == 0) {
    std::fprintf(stderr, "bench_download: the simulator did not start\n");
    return 1;
  }
  std::printf(
      "bench_download together: %d slow files of %llu MiB from the simulator, "
      "kovarodl --cli in its own process; medians of %d rounds\n",
      Files, static_cast<unsigned long long>(Size / MiB), rounds);
  const int jobs[] = {1, 3};
  std::vector<TUsage> runs[2];
  const std::string log = work.filePath("tool.log").toStdString();
  for (int round = 1; round <= rounds && !Interrupted; ++round) {
    for (int j = 0; j < 2; ++j) {
      const QString folder = work.filePath(QStringLiteral("j%1").arg(jobs[j]));
      TUsage usage;
      if (!RunTimed(TogetherCli(sim, Files, jobs[j], folder.toStdString()), usage, log) ||
          !TogetherFilesWhole(folder, Files, Size)) {
        std::fprintf(stderr, "bench_download: -j %d failed:\n%s\n", jobs[j],
                     ReadText(QString::fromStdString(log)).c_str());
        return 1;
      }
      runs[j].push_back(usage);
      std::printf("  round %d: -j %d %.2f s wall, %.2f s CPU\n", round, jobs[j], usage.Wall,
                  usage.Cpu);
      std::fflush(stdout);
    }
  }
  if (Interrupted) return 1;
  const double one = MedianOf(runs[0], &TUsage::Wall);
  const double three = MedianOf(runs[1], &TUsage::Wall);
  std::printf("  medians: -j 1 %.2f s, -j 3 %.2f s; -j 1 / -j 3: %.2f\n", one, three, one / three);
  QDir::setCurrent(QDir::tempPath());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_download [MiB] [rounds] [FOLDER]\n"
               "       bench_download connections [rounds]\n"
               "       bench_download together [rounds]\n"
               "  MiB: size of the file of announced length (default 256), measured beside one\n"
               "       of 1 GiB; the chunked file is half of it. rounds: default 3.\n"
               "  FOLDER: where the sources and the downloads lie (default /dev/shm when it has\n"
               "       room, else the temporary folder); a disk folder shows the cost of fsync.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up early must not end the benchmark through the chunk server's socket.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction interrupt {};
  interrupt.sa_handler = Interrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() > 1 && args[1] == QLatin1String("connections")) {
    bool ok = true;
    const int rounds = args.size() > 2 ? args[2].toInt(&ok) : 5;
    if (!ok || rounds < 1 || args.size() > 3) return Usage();
    return ConnectionsMain(rounds);
  }
  if (args.size() > 1 && args[1] == QLatin1String("together")) {
    bool ok = true;
    const int rounds = args.size() > 2 ? args[2].toInt(&ok) : 3;
    if (!ok || rounds < 1 || args.size() > 3) return Usage();
    return TogetherMain(rounds);
  }
  bool ok = true;
  const qulonglong lengthMiB = args.size() > 1 ? args[1].toULongLong(&ok) : 256;
  if (!ok || lengthMiB == 0 || args.size() > 4) return Usage();
  const int rounds = args.size() > 2 ? args[2].toInt(&ok) : 3;
  if (!ok || rounds < 1) return Usage();

  const std::uint64_t largeMiB = 1024;
  const std::uint64_t slowMiB = 16;
  const qulonglong chunkedMiB = std::max<qulonglong>(1, lengthMiB / 2);
  // Sources, and one download at a time beside them.
  const std::uint64_t needed = (lengthMiB + largeMiB + chunkedMiB + slowMiB + largeMiB + 64) * MiB;
  const QString base = args.size() > 3                  ? QDir(args[3]).absolutePath()
                       : FreeBytes("/dev/shm") > needed ? QStringLiteral("/dev/shm")
                                                        : QDir::tempPath();
  QTemporaryDir work(base + "/bench_download-XXXXXX");
  if (!work.isValid() || !QDir().mkpath(work.filePath("www/slow"))) {
    std::fprintf(stderr, "bench_download: no temporary folder\n");
    return 1;
  }
  QDir::setCurrent(work.path());

  std::vector<TCase> cases;
  for (const std::uint64_t mib : {static_cast<std::uint64_t>(lengthMiB), largeMiB}) {
    if (!cases.empty() && mib == lengthMiB) break;
    const std::string key = "length" + std::to_string(mib);
    cases.push_back({"length (Content-Length)",
                     "nginx with sendfile",
                     key,
                     "Length",
                     work.filePath(QString::fromStdString("www/" + key + ".bin")),
                     {},
                     mib * MiB,
                     {},
                     mib == largeMiB});
  }
  cases.push_back({"chunked (Transfer-Encoding: chunked, 1 MiB chunks)",
                   "a server thread with sendfile",
                   "chunked",
                   "Chunked",
                   work.filePath("chunked.bin"),
                   {},
                   chunkedMiB * MiB,
                   {},
                   false});
  TCase slow{"slow", "nginx, limit_rate 2m", "slow", "Slow", work.filePath("www/slow/slow.bin"),
             {},     slowMiB * MiB,          {},     false};
  std::vector<TCase*> all;
  for (TCase& c : cases) all.push_back(&c);
  all.push_back(&slow);
  for (TCase* c : all) {
    c->Hash = WriteSource(c->SourcePath, c->Key, c->Size);
    if (c->Hash.isEmpty()) {
      std::fprintf(stderr, "bench_download: cannot write %s\n", qPrintable(c->SourcePath));
      return 1;
    }
  }

  // The TLS case's server certificate, for 127.0.0.1, trusted by each tool by name.
  const QString certificate = work.filePath("tls");
  if (!MakeCertificate(certificate)) return 1;
  TNginx nginx;
  if (!nginx.Start(work.filePath("nginx"), work.filePath("www"), certificate)) return 1;
  TChunkServer chunkServer;
  TCase& chunked = cases.back();
  if (!chunkServer.Start(chunked.SourcePath.toStdString(), chunked.Size)) {
    std::fprintf(stderr, "bench_download: the chunk server did not start\n");
    return 1;
  }
  const std::string nginxBase = "http://127.0.0.1:" + std::to_string(nginx.Port());
  for (TCase& c : cases) c.FileUrl = nginxBase + "/" + c.Key + ".bin";
  chunked.FileUrl = "http://127.0.0.1:" + std::to_string(chunkServer.Port()) + "/chunked.bin";
  slow.FileUrl = nginxBase + "/slow/slow.bin";
  // The large file again, over TLS.
  TCase https = cases[cases.size() - 2];
  https.Name = "https (Content-Length, TLS)";
  https.Source = "nginx over TLS";
  https.Key = "https";
  https.Targets = false;
  https.Certificate = certificate + ".pem";
  https.FileUrl = "https://127.0.0.1:" + std::to_string(nginx.TlsPort()) + "/" +
                  cases[cases.size() - 2].Key + ".bin";

  kovaro::sim::TServiceSim sim;
  all.push_back(&https);
  for (const TCase* c : all) {
    sim.AddGenerated(c->Key, c->Size);
    sim.SetFileAddress(c->Key, c->FileUrl);
  }
  if (sim.Start(0) == 0) {
    std::fprintf(stderr, "bench_download: the simulator did not start\n");
    return 1;
  }

  std::printf(
      "bench_download: kovarodl --cli and the window (offscreen), each its own process, against "
      "curl -0, wget and cp; files in %s; medians of %d rounds\n",
      qPrintable(base), rounds);
  bool passed = true;
  for (const TCase& c : cases) {
    TFigures figures;
    if (!RunCase(sim, c, rounds, figures)) {
      passed = false;
      break;
    }
    PrintFigures(c, figures);
  }
  if (passed && !Interrupted) {
    TFigures figures;
    passed = RunCase(sim, https, rounds, figures);
    if (passed) PrintFigures(https, figures);
  }
  if (passed && !Interrupted) passed = SlowCase(sim, slow.Key, slow.Size);
  if (passed && !Interrupted) passed = IdleCase(20);
  sim.Stop();
  chunkServer.Stop();
  nginx.Stop();
  QDir::setCurrent(QDir::tempPath());
  if (Interrupted) std::fprintf(stderr, "bench_download: interrupted\n");
  return passed ? 0 : 1;
}
