// The service simulator as a program: kovaro-sim [options] PORT (FOLDER | KEY=SIZE...)
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/service_sim/service_sim.h"

namespace {

// "300000", "64K", "256M": bytes, kibibytes, mebibytes.
bool ParseSize(const std::string& text, std::uint64_t& size) {
  // Base-10 digits, then at most one K or M suffix; anything after that fails, so "64K" is 65536
  // and "64KB" is rejected.
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  std::uint64_t scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1024, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1024 * 1024, ++end;
  if (*end != '\0') return false;
  size = value * scale;
  return true;
}

// Exit status 2 marks a usage error.
int Usage() {
  std::fprintf(
      stderr,
      "użycie: kovaro-sim [--slow-piece BAJTY] [--slow-pause MS] [--cut-after BAJTY] "
      "PORT (FOLDER | KLUCZ=ROZMIAR...)\n"
      "  ROZMIAR: bajty lub z przyrostkiem K / M; przedrostek klucza wybiera zachowanie:\n"
      "  page301- page302- page404- page500- badxml- noaddr- redirect- redirect2- redirect11-\n"
      "  chunked- nolength- slow- slowchunked- cut- stall- file404-\n"
      "  tylko przy pierwszym żądaniu pliku: cutonce- resetonce- busyonce-\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kovaro::sim::TSimOptions options;
  int arg = 1;
  // Options come as "--name value" pairs before the positional arguments. The loop stops at the
  // first argument without "--" or at one that has no value after it.
  for (; arg + 1 < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; arg += 2) {
    const std::string name = argv[arg];
    bool valid = true;
    if (name == "--slow-piece")
      options.SlowPiece = std::strtoul(argv[arg + 1], nullptr, 10);
    else if (name == "--slow-pause")
      options.SlowPauseMs = std::atoi(argv[arg + 1]);
    else if (name == "--cut-after")
      valid = ParseSize(argv[arg + 1], options.CutAfter);
    else
      valid = false;
    if (!valid) return Usage();
  }
  // PORT and at least one more argument are needed, and a slow piece of 0 bytes is rejected.
  if (arg + 1 >= argc || options.SlowPiece == 0) return Usage();
  const int port = std::atoi(argv[arg++]);
  if (port < 0 || port > 65535) return Usage();

  kovaro::sim::TServiceSim sim(options);
  struct stat st {};
  // A single argument that names an existing directory is served as a folder; otherwise each
  // argument must be KEY=SIZE with a non-empty key.
  if (arg + 1 == argc && ::stat(argv[arg], &st) == 0 && S_ISDIR(st.st_mode)) {
    sim.AddFolder(argv[arg]);
  } else {
    for (; arg < argc; ++arg) {
      const std::string entry = argv[arg];
      const std::size_t eq = entry.find('=');
      std::uint64_t size = 0;
      if (eq == std::string::npos || eq == 0 || !ParseSize(entry.substr(eq + 1), size)) {
        return Usage();
      }
      sim.AddGenerated(entry.substr(0, eq), size);
    }
  }

  // Signals are taken by sigwait below, never by the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The mask is set before Start, because threads inherit the mask of the thread that creates
  // them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Start returns 0 on failure. Otherwise the printed port is the one it returns.
  const std::uint16_t bound = sim.Start(static_cast<std::uint16_t>(port));
  if (bound == 0) {
    std::perror("kovaro-sim");
    return 1;
  }
  std::printf("kovaro-sim: 127.0.0.1:%u\n", bound);
  // One URL per key, with the key used as both path segments.
  for (const std::string& key : sim.Keys()) {
    std::printf("http://127.0.0.1:%u/audio/%s/%s\n", bound, key.c_str(), key.c_str());
  }
  std::fflush(stdout);
  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives, then stops the server.
  sigwait(&signals, &received);
  sim.Stop();
  return 0;
}
