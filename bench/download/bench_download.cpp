// Downloads large files through the real window (offscreen) and, in the same run, with curl and
// cp; prints median wall times, the ratios, the window's peak resident memory during each
// download, and whether every copy is byte-identical. Two cases:
//   length:  a body of announced length served by nginx with sendfile;
//   chunked: a chunked body sent by a server thread of this program (sendfile between the chunk
//            lines), since nginx answers an HTTP/1.0 request without chunks.
// In both the window takes the file page and the file-information document from the service
// simulator, whose document names the fast source as the file's address.
//
// The window is driven only through its controls and Busy(), so this program does not depend on
// how the transfer is built inside.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/a_code_main.h"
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

// ---- peak resident memory of this process --------------------------------------------------

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  long value = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0 && line[std::strlen(field)] == ':') {
      value = std::atol(line.c_str() + std::strlen(field) + 1);
      break;
    }
  }
  return value;
}

// Sets the peak (VmHWM) back to the current resident size; false when the kernel refuses.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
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

// Runs a program to its end; its wall time in seconds and its peak memory in KiB.
bool RunTimed(const std::vector<std::string>& args, double& seconds, long& peakKiB) {
  const double start = NowSeconds();
  const pid_t pid = Spawn(args);
  int status = 0;
  rusage usage{};
  if (pid < 0) return false;
  while (wait4(pid, &status, 0, &usage) != pid) {
    if (errno != EINTR) return false;
    if (Interrupted) kill(pid, SIGTERM);
  }
  seconds = NowSeconds() - start;
  peakKiB = usage.ru_maxrss;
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

  bool Start(const QString& prefix, const QString& root) {
    QDir().mkpath(prefix);
    for (int attempt = 0; attempt < 5; ++attempt) {
      // The port is free when probed; nginx takes it a moment later, so a clash is retried.
      const int probe = ListenLoopback(Port_);
      if (probe < 0) return false;
      close(probe);
      const QString conf = prefix + "/nginx.conf";
      ErrorLog_ = prefix + "/error.log";
      QFile file(conf);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
      file.write(Config(prefix, root, Port_).toUtf8());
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
        if (CanConnect(Port_)) return true;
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

 private:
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
               "  server {\n"
               "    listen 127.0.0.1:%8;\n"
               "    root %9;\n"
               "  }\n"
               "}\n")
        .arg(quoted(prefix + "/nginx.pid"), quoted(prefix + "/error.log"),
             quoted(prefix + "/client_body"), quoted(prefix + "/proxy"),
             quoted(prefix + "/fastcgi"), quoted(prefix + "/uwsgi"), quoted(prefix + "/scgi"),
             QString::number(port), quoted(root));
  }

  pid_t Pid_ = -1;
  std::uint16_t Port_ = 0;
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
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- one case -----------------------------------------------------------------------------

struct TCase {
  const char* Name;
  const char* Source;
  std::string Key;
  std::string Title;
  QString SourcePath;
  std::string FileUrl;
  std::uint64_t Size = 0;
  QByteArray Hash;
};

struct TFigures {
  std::vector<double> Ours, Curl, Copy, Source;
  long PeakKiB = 0;
  long IdleKiB = 0;
  long CurlPeakKiB = 0;
};

// One download through a fresh window; its wall time, its peak and its idle resident memory.
bool WindowRound(QApplication& app, kovaro::sim::TServiceSim& sim, const TCase& c,
                 std::vector<std::string>& requestTargets, double& seconds, long& peakKiB,
                 long& idleKiB) {
  TSettings settings;
  settings.ServiceDomain = "0.0.1:" + std::to_string(sim.Port());
  const auto form = std::make_unique<TMainForm>(settings);
  form->KovaroUrlEdit->setText(QString::fromStdString(
      "http://127.0.0.1:" + std::to_string(sim.Port()) + "/audio/" + c.Key + "/" + c.Title));
  app.processEvents();
  if (!form->DownloadBtn->isEnabled()) {
    std::fprintf(stderr, "bench_download: the window did not take the link\n");
    return false;
  }
  const std::size_t requestsBefore = sim.RequestLines().size();
  if (!ResetPeak()) {
    std::fprintf(stderr, "bench_download: /proc/self/clear_refs cannot be written\n");
    return false;
  }
  idleKiB = StatusKiB("VmRSS");
  const double start = NowSeconds();
  form->DownloadBtn->click();
  while (form->Busy() && NowSeconds() - start < RunLimitSeconds && !Interrupted) {
    app.processEvents(QEventLoop::WaitForMoreEvents);
  }
  seconds = NowSeconds() - start;
  peakKiB = StatusKiB("VmHWM");
  if (Interrupted) return false;
  const QString status = form->StatusBar1->currentMessage();
  if (form->Busy() || status != QString::fromUtf8(SuccessText)) {
    std::fprintf(stderr, "bench_download: the window's download failed: \"%s\"\n",
                 qPrintable(status));
    return false;
  }
  // The page and the document the window asked the simulator for, for curl to ask the same.
  const std::vector<std::string> lines = sim.RequestLines();
  requestTargets.clear();
  for (std::size_t i = requestsBefore; i < lines.size(); ++i) {
    const std::size_t space = lines[i].find(' ');
    requestTargets.push_back(lines[i].substr(space + 1, lines[i].rfind(' ') - space - 1));
  }
  return true;
}

bool RunCase(QApplication& app, kovaro::sim::TServiceSim& sim, const TCase& c, int rounds,
             TFigures& figures) {
  const QString downloads = QDir::currentPath() + "/Pobrane Pliki";
  const QString ours = downloads + "/" + QString::fromStdString(c.Title) + ".mp3";
  const QString curlOut = downloads + "/curl.out";
  const QString copyOut = downloads + "/cp.out";
  const std::string simBase = "http://127.0.0.1:" + std::to_string(sim.Port());
  std::printf("\n%s: %llu MiB from %s, %d rounds\n", c.Name,
              static_cast<unsigned long long>(c.Size / MiB), c.Source, rounds);
  std::fflush(stdout);
  for (int round = 1; round <= rounds; ++round) {
    const double sourceSeconds = RawSourceSeconds(c.FileUrl, c.Size);
    if (sourceSeconds < 0) {
      std::fprintf(stderr, "bench_download: the source did not send the whole file\n");
      return false;
    }
    figures.Source.push_back(sourceSeconds);
    double seconds = 0;
    long peakKiB = 0;
    long idleKiB = 0;
    std::vector<std::string> targets;
    if (!WindowRound(app, sim, c, targets, seconds, peakKiB, idleKiB) ||
        !SameFile("KovaroDL", ours, c.Size, c.Hash)) {
      return false;
    }
    QFile::remove(ours);
    figures.Ours.push_back(seconds);
    figures.PeakKiB = std::max(figures.PeakKiB, peakKiB);
    figures.IdleKiB = std::max(figures.IdleKiB, idleKiB);

    // curl makes the same requests in one process: page and document (keeping the session
    // cookie between them), then the file from the same source.
    std::vector<std::string> curl = {"curl", "-0", "-s", "-f", "-b", ""};
    for (const std::string& target : targets) {
      curl.insert(curl.end(), {"-o", "/dev/null", simBase + target});
    }
    curl.insert(curl.end(), {"-o", curlOut.toStdString(), c.FileUrl});
    double curlSeconds = 0;
    long curlKiB = 0;
    if (!RunTimed(curl, curlSeconds, curlKiB)) {
      std::fprintf(stderr, "bench_download: curl failed\n");
      return false;
    }
    if (!SameFile("curl", curlOut, c.Size, c.Hash)) return false;
    QFile::remove(curlOut);
    figures.Curl.push_back(curlSeconds);
    figures.CurlPeakKiB = std::max(figures.CurlPeakKiB, curlKiB);

    double copySeconds = 0;
    long copyKiB = 0;
    if (!RunTimed({"cp", c.SourcePath.toStdString(), copyOut.toStdString()}, copySeconds,
                  copyKiB)) {
      std::fprintf(stderr, "bench_download: cp failed\n");
      return false;
    }
    QFile::remove(copyOut);
    figures.Copy.push_back(copySeconds);
    if (Interrupted) return false;

    std::printf("  round %d: KovaroDL %.3f s (peak %.1f MiB), curl %.3f s, cp %.3f s\n", round,
                seconds, peakKiB / 1024.0, curlSeconds, copySeconds);
    std::fflush(stdout);
  }
  return true;
}

void PrintFigures(const TCase& c, const TFigures& f) {
  const double mib = static_cast<double>(c.Size) / MiB;
  const double ours = Median(f.Ours);
  const double curl = Median(f.Curl);
  const double copy = Median(f.Copy);
  const double peak = f.PeakKiB / 1024.0;
  std::printf(
      "  medians: KovaroDL %.3f s (%.0f MiB/s), curl -0 %.3f s (%.0f MiB/s), cp %.3f s "
      "(%.0f MiB/s)\n",
      ours, mib / ours, curl, mib / curl, copy, mib / copy);
  const double source = Median(f.Source);
  std::printf("  source alone (plain socket, body dropped): %.3f s (%.0f MiB/s)\n", source,
              mib / source);
  std::printf("  speed ours/curl: %.2f (goal >= 1.0: %s)\n", curl / ours,
              curl / ours >= 1.0 ? "met" : "not met");
  std::printf("  speed ours/cp:   %.2f\n", copy / ours);
  std::printf(
      "  peak resident memory during the download: %.1f MiB (idle window %.1f MiB; "
      "goal <= 64 MiB: %s); curl %.1f MiB\n",
      peak, f.IdleKiB / 1024.0, peak <= 64 ? "met" : "not met", f.CurlPeakKiB / 1024.0);
  std::printf("  every copy %llu B, SHA-256 %s, status \"%s\"\n",
              static_cast<unsigned long long>(c.Size), c.Hash.toHex().left(16).constData(),
              SuccessText);
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_download [MiB] [rounds]\n"
               "  MiB: size of the file of announced length (default 256); the chunked file is\n"
               "       half of it (default 128). rounds: default 3.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A client that hangs up early must not end the benchmark through the chunk server's socket.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction interrupt {};
  interrupt.sa_handler = Interrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  bool ok = true;
  const qulonglong lengthMiB = args.size() > 1 ? args[1].toULongLong(&ok) : 256;
  if (!ok || lengthMiB == 0 || args.size() > 3) return Usage();
  const int rounds = args.size() > 2 ? args[2].toInt(&ok) : 3;
  if (!ok || rounds < 1) return Usage();

  QTemporaryDir work(QDir::tempPath() + "/bench_download-XXXXXX");
  if (!work.isValid() || !QDir().mkpath(work.filePath("www"))) {
    std::fprintf(stderr, "bench_download: no temporary folder\n");
    return 1;
  }
  QDir::setCurrent(work.path());

  TCase length{"length (Content-Length)",
               "nginx with sendfile",
               "length",
               "Length",
               work.filePath("www/length.bin"),
               {},
               lengthMiB * MiB,
               {}};
  TCase chunked{"chunked (Transfer-Encoding: chunked, 1 MiB chunks)",
                "a server thread with sendfile",
                "chunked",
                "Chunked",
                work.filePath("chunked.bin"),
                {},
                std::max<qulonglong>(1, lengthMiB / 2) * MiB,
                {}};
  for (TCase* c : {&length, &chunked}) {
    c->Hash = WriteSource(c->SourcePath, c->Key, c->Size);
    if (c->Hash.isEmpty()) {
      std::fprintf(stderr, "bench_download: cannot write %s\n", qPrintable(c->SourcePath));
      return 1;
    }
  }

  TNginx nginx;
  if (!nginx.Start(work.filePath("nginx"), work.filePath("www"))) return 1;
  TChunkServer chunkServer;
  if (!chunkServer.Start(chunked.SourcePath.toStdString(), chunked.Size)) {
    std::fprintf(stderr, "bench_download: the chunk server did not start\n");
    return 1;
  }
  length.FileUrl = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/length.bin";
  chunked.FileUrl = "http://127.0.0.1:" + std::to_string(chunkServer.Port()) + "/chunked.bin";

  kovaro::sim::TServiceSim sim;
  for (const TCase* c : {&length, &chunked}) {
    sim.AddGenerated(c->Key, c->Size);
    sim.SetFileAddress(c->Key, c->FileUrl);
  }
  if (sim.Start(0) == 0) {
    std::fprintf(stderr, "bench_download: the simulator did not start\n");
    return 1;
  }

  std::printf(
      "bench_download: the window (offscreen) against curl -0 and cp; medians of %d "
      "rounds\n",
      rounds);
  bool passed = true;
  for (const TCase* c : {&length, &chunked}) {
    TFigures figures;
    if (!RunCase(app, sim, *c, rounds, figures)) {
      passed = false;
      break;
    }
    PrintFigures(*c, figures);
  }
  sim.Stop();
  chunkServer.Stop();
  nginx.Stop();
  QDir::setCurrent(QDir::tempPath());
  if (Interrupted) std::fprintf(stderr, "bench_download: interrupted\n");
  return passed ? 0 : 1;
}
