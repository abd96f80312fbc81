// Fetches a 256 MiB body from a loopback server with THTTPSend and with curl, and prints both
// throughputs, their ratio and the client's peak memory: once with the body kept in memory
// (curl to /dev/null) and once written to a file through a body sink (curl to a file).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"
#include "transfer/http/http_send.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BodySize = std::size_t{256} << 20;
constexpr int Runs = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double MiBPerSecond(double seconds) { return static_cast<double>(BodySize) / (1 << 20) / seconds; }

// The process's resident-memory high-water mark, in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Starts a new high-water mark of resident memory from what is resident now.
void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Writes each run to the file as it comes.
class TFileSink : public TBodySink {
 public:
  explicit TFileSink(const std::string& path) : Path_(path) {}
  ~TFileSink() override {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TFileSink(const TFileSink&) = delete;
  TFileSink& operator=(const TFileSink&) = delete;

  bool BeginBody(int code, TBodyFraming, std::int64_t) override {
    if (code != 200) return false;
    Fd_ = ::open(Path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return Fd_ >= 0;
  }
  int Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(Fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }

 private:
  std::string Path_;
  int Fd_ = -1;
};

void CheckFile(const char* who, const std::string& path) {
  struct stat info {};
  char last = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fstat(fd, &info) == 0 &&
                  static_cast<std::size_t>(info.st_size) == BodySize &&
                  ::pread(fd, &last, 1, static_cast<off_t>(BodySize - 1)) == 1 &&
                  last == PatternByte(BodySize - 1);
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::fprintf(stderr, "%s: incomplete or wrong file %s\n", who, path.c_str());
    std::exit(1);
  }
}

double FetchIntoFile(const std::string& url, const std::string& path) {
  THTTPSend http;
  TFileSink sink(path);
  http.SetBodySink(&sink);
  const auto start = Clock::now();
  const bool complete = http.SendRequest("GET", url);
  const double seconds = Seconds(Clock::now() - start);
  if (!complete || http.Document().Size() != 0) {
    std::fprintf(stderr, "client into a file: failed (code %d, sink error %d)\n", http.ResultCode(),
                 http.SinkError());
    std::exit(1);
  }
  CheckFile("client into a file", path);
  return seconds;
}

double FetchWithClient(const std::string& url) {
  THTTPSend http;
  const auto start = Clock::now();
  const bool complete = http.SendRequest("GET", url);
  const double seconds = Seconds(Clock::now() - start);
  if (!complete || http.Document().Size() != BodySize ||
      http.Document().Data()[BodySize - 1] != PatternByte(BodySize - 1)) {
    std::fprintf(stderr, "client: incomplete or wrong body (%zu bytes, code %d)\n",
                 http.Document().Size(), http.ResultCode());
    std::exit(1);
  }
  return seconds;
}

double FetchWithCurl(const std::string& url, const std::string& output = "/dev/null") {
  std::vector<std::string> args = {"curl", "-0", "-s", "-o", output, url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "curl: cannot start\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl: failed (status %d)\n", status);
    std::exit(1);
  }
  if (output != "/dev/null") CheckFile("curl", output);
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  TLoopbackServer server(
      TScriptedReply()
          .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(BodySize) + "\r\n\r\n")
          .SendPattern(BodySize));
  const std::string url = server.Url("/big");
  const std::string file =
      (std::filesystem::temp_directory_path() / "kovarodl_bench_http.body").string();

  // Into a file first, so that its peak is not hidden by the runs that keep the body.
  ResetPeakResident();
  const long fileBaseKiB = PeakResidentKiB();
  std::vector<double> oursFile, curlFile;
  for (int run = 0; run < Runs; ++run) {
    oursFile.push_back(FetchIntoFile(url, file));
    curlFile.push_back(FetchWithCurl(url, file));
  }
  const long filePeakKiB = PeakResidentKiB();
  std::filesystem::remove(file);

  ResetPeakResident();
  const long baseKiB = PeakResidentKiB();

  std::vector<double> ours, curl;
  for (int run = 0; run < Runs; ++run) {
    ours.push_back(FetchWithClient(url));
    curl.push_back(FetchWithCurl(url));
  }
  const long peakKiB = PeakResidentKiB();
  for (int run = 0; run < Runs; ++run)
    std::printf("run %d: THTTPSend %.1f MiB/s, curl %.1f MiB/s\n", run + 1, MiBPerSecond(ours[run]),
                MiBPerSecond(curl[run]));
  std::sort(ours.begin(), ours.end());
  std::sort(curl.begin(), curl.end());

  const double oursRate = MiBPerSecond(ours[Runs / 2]);
  const double curlRate = MiBPerSecond(curl[Runs / 2]);
  const double bodyMiB = static_cast<double>(BodySize) / (1 << 20);
  std::printf("body: %.0f MiB over loopback, median of %d runs each\n", bodyMiB, Runs);
  std::printf("THTTPSend: %8.1f MiB/s (best %.1f)\n", oursRate, MiBPerSecond(ours.front()));
  std::printf("curl -0:   %8.1f MiB/s (best %.1f)\n", curlRate, MiBPerSecond(curl.front()));
  std::printf("ratio ours/curl: %.2f (goal >= 0.80)\n", oursRate / curlRate);
  std::printf("peak memory: %.1f MiB (before the runs %.1f MiB; goal <= body + 32 = %.0f MiB)\n",
              peakKiB / 1024.0, baseKiB / 1024.0, bodyMiB + 32);

  const double oursFileRate = MiBPerSecond(Median(oursFile));
  const double curlFileRate = MiBPerSecond(Median(curlFile));
  std::printf("into a file (%s), median of %d runs each:\n", file.c_str(), Runs);
  std::printf("THTTPSend with a sink: %8.1f MiB/s\n", oursFileRate);
  std::printf("curl -0 -o file:       %8.1f MiB/s\n", curlFileRate);
  std::printf("ratio ours/curl: %.2f\n", oursFileRate / curlFileRate);
  std::printf(
      "peak memory with a sink: %.1f MiB (before the runs %.1f MiB; goal: no growth with the "
      "body)\n",
      filePeakKiB / 1024.0, fileBaseKiB / 1024.0);
  return 0;
}
