// Fetches a 256 MiB body from a loopback server with THTTPSend and with curl, and prints both
// throughputs, their ratio and the client's peak memory.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double FetchWithClient(const std::string& url) {
  THTTPSend http;
  const auto start = Clock::now();
  const bool complete = http.SendRequest("GET", url);
  const double seconds = Seconds(Clock::now() - start);
  if (!complete || http.Document().Size() != BodySize || http.Document().Data()[BodySize - 1] != PatternByte(BodySize - 1)) {
    std::fprintf(stderr, "client: incomplete or wrong body (%zu bytes, code %d)\n", http.Document().Size(),
                 http.ResultCode());
    std::exit(1);
  }
  return seconds;
}

double FetchWithCurl(const std::string& url) {
  std::vector<std::string> args = {"curl", "-0", "-s", "-o", "/dev/null", url};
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
  return seconds;
}

}  // namespace

int main() {
  TLoopbackServer server(TScriptedReply()
                             .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(BodySize) + "\r\n\r\n")
                             .SendPattern(BodySize));
  const std::string url = server.Url("/big");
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
  return 0;
}
