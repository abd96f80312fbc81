// The client's two paths in the program, each against curl from the same loopback server in the
// same run: a 256 MiB file body written through a body sink (curl to a file), and documents kept
// in memory under the program's 4 MiB cap, a page-sized one and one at the cap (curl to
// /dev/null; curl's figure includes starting its process). Prints throughputs, times per
// document, the ratios and the client's peak memory.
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

#include "http/http_send.h"
#include "tests/support/loopback_server.h"

// Passed to posix_spawnp so that curl runs with this process's environment, including the PATH it
// is looked up in.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// 256 << 20 is 268,435,456 bytes. CheckFile expects exactly this size, and MiBPerSecond divides it
// by a run's time.
constexpr std::size_t BodySize = std::size_t{256} << 20;
// The median of five runs is the third value once they are sorted.
constexpr int Runs = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
// Always uses BodySize, so it fits only the file runs: for example, 256 MiB in 0.5 s gives 512
// MiB/s.
double MiBPerSecond(double seconds) { return static_cast<double>(BodySize) / (1 << 20) / seconds; }

// The process's resident-memory high-water mark, in KiB.
long PeakResidentKiB() {
  // Reads the number after the six-character "VmHWM:" prefix; strtol skips the spaces before it.
  // Returns -1 if the file or the line is absent.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Starts a new high-water mark of resident memory from what is resident now.
void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 to clear_refs resets the kernel's resident high-water mark, so VmHWM starts again
  // from the memory resident now.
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

  // Any status other than 200 refuses the body. The file is truncated only when a body begins, so
  // each run overwrites the one before it; the framing and the length are ignored.
  bool BeginBody(int code, TBodyFraming, std::int64_t) override {
    if (code != 200) return false;
    Fd_ = ::open(Path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return Fd_ >= 0;
  }
  // Loops until every byte is written, continuing after partial writes and after EINTR. Returns 0
  // on success, or the errno on failure.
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

// Checks only the size and the last byte against PatternByte, not each byte. A mismatch ends the
// whole benchmark.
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
  // With a sink set, the in-memory document has to stay empty; a non-empty one means the body did
  // not go only to the file.
  if (!complete || http.Document().Size() != 0) {
    std::fprintf(stderr, "client into a file: failed (code %d, sink error %d)\n", http.ResultCode(),
                 http.SinkError());
    std::exit(1);
  }
  CheckFile("client into a file", path);
  return seconds;
}

// The program keeps no document larger than this in memory.
constexpr std::size_t DocumentCap = std::size_t{4} << 20;

double FetchDocument(const std::string& url, std::size_t size) {
  THTTPSend http;
  // Both test documents fit under this cap; the 4 MiB one is exactly at it.
  http.SetMaxDocumentSize(DocumentCap);
  const auto start = Clock::now();
  const bool complete = http.SendRequest("GET", url);
  const double seconds = Seconds(Clock::now() - start);
  // Sizes here are 20 KiB or 4 MiB, never 0, so size - 1 stays in range. Only the size and the
  // last byte are compared.
  if (!complete || http.Document().Size() != size ||
      http.Document().Data()[size - 1] != PatternByte(size - 1)) {
    std::fprintf(stderr, "client: incomplete or wrong document (%zu bytes, code %d)\n",
                 http.Document().Size(), http.ResultCode());
    std::exit(1);
  }
  return seconds;
}

double FetchWithCurl(const std::string& url, const std::string& output = "/dev/null") {
  // -0 forces HTTP/1.0 and -s silences progress. Output goes to /dev/null unless a path is given,
  // and the measured time includes starting the process.
  std::vector<std::string> args = {"curl", "-0", "-s", "-o", output, url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  // posix_spawnp looks curl up in PATH. If it cannot start, the benchmark exits.
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "curl: cannot start\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(Clock::now() - start);
  // A nonzero exit or a death by signal ends the benchmark. Only a file output is checked
  // afterwards.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl: failed (status %d)\n", status);
    std::exit(1);
  }
  if (output != "/dev/null") CheckFile("curl", output);
  return seconds;
}

// Takes a copy to sort and needs a non-empty vector. For an even count it picks the upper middle
// value; 5 values give index 2, 41 give index 20.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string LengthHead(std::size_t size) {
  // For example, size 4194304 yields "Content-Length: 4194304" followed by the blank line that
  // ends the head.
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

}  // namespace

int main() {
  // The reply is a head followed by BodySize pattern bytes, the same bytes that CheckFile compares
  // against.
  TLoopbackServer server(TScriptedReply().Send(LengthHead(BodySize)).SendPattern(BodySize));
  const std::string url = server.Url("/big");
  const std::string file =
      (std::filesystem::temp_directory_path() / "kovarodl_bench_http.body").string();

  // The reset comes before the base reading, so filePeakKiB reflects growth during the runs only.
  ResetPeakResident();
  const long fileBaseKiB = PeakResidentKiB();
  std::vector<double> oursFile, curlFile;
  // Client and curl alternate within each run and write the same path, so both see the same disk
  // and cache state.
  for (int run = 0; run < Runs; ++run) {
    oursFile.push_back(FetchIntoFile(url, file));
    curlFile.push_back(FetchWithCurl(url, file));
  }
  const long filePeakKiB = PeakResidentKiB();
  std::filesystem::remove(file);

  const double oursFileRate = MiBPerSecond(Median(oursFile));
  const double curlFileRate = MiBPerSecond(Median(curlFile));
  std::printf("file body: %zu MiB into %s, median of %d runs each\n", BodySize >> 20, file.c_str(),
              Runs);
  std::printf("THTTPSend with a sink: %8.1f MiB/s\n", oursFileRate);
  std::printf("curl -0 -o file:       %8.1f MiB/s\n", curlFileRate);
  std::printf("ratio ours/curl: %.2f\n", oursFileRate / curlFileRate);
  std::printf(
      "peak memory with a sink: %.1f MiB (before the runs %.1f MiB; goal: no growth with the "
      "body)\n",
      filePeakKiB / 1024.0, fileBaseKiB / 1024.0);

  // A page-sized document (chunked, as servers send generated pages) and one at the cap.
  struct TDocument {
    const char* name;
    std::size_t size;
    bool chunked;
  };
  for (const TDocument& d : {TDocument{"page, 20 KiB chunked", 20 << 10, true},
                             TDocument{"document at the cap, 4 MiB", DocumentCap, false}}) {
    TScriptedReply reply;
    if (d.chunked) {
      char line[32];
      // One chunk holds the whole document: 20 << 10 = 20480 is written as "5000\r\n", and a
      // zero-size chunk follows to end the body.
      std::snprintf(line, sizeof line, "%zx\r\n", d.size);
      reply.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(line))
          .SendPattern(d.size)
          .Send("\r\n0\r\n\r\n");
    } else {
      reply.Send(LengthHead(d.size)).SendPattern(d.size);
    }
    TLoopbackServer documents(reply);
    const std::string documentUrl = documents.Url("/doc");
    // An odd count, so the median is a single middle fetch.
    constexpr int DocumentRuns = 41;
    // Reset for each document, so its peak excludes the earlier ones.
    ResetPeakResident();
    const long baseKiB = PeakResidentKiB();
    std::vector<double> ours, curl;
    for (int run = 0; run < DocumentRuns; ++run) {
      ours.push_back(FetchDocument(documentUrl, d.size));
      curl.push_back(FetchWithCurl(documentUrl));
    }
    const long peakKiB = PeakResidentKiB();
    const double oursMs = Median(ours) * 1000;
    const double curlMs = Median(curl) * 1000;
    std::printf("%s, median of %d fetches each:\n", d.name, DocumentRuns);
    std::printf("THTTPSend: %8.3f ms (best %.3f)\n", oursMs,
                *std::min_element(ours.begin(), ours.end()) * 1000);
    std::printf("curl -0:   %8.3f ms (with its process start)\n", curlMs);
    std::printf("ratio ours/curl: %.3f\n", oursMs / curlMs);
    std::printf("peak memory: %.1f MiB (before the runs %.1f MiB)\n", peakKiB / 1024.0,
                baseKiB / 1024.0);
  }
  return 0;
}
