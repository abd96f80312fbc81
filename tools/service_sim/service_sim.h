#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A loopback HTTP server that plays the media-hosting service for demos, tests and benchmarks.
// Keys choose their behaviour by a prefix, so a link alone says what the server will do.
namespace kovaro::sim {

enum class TPageMode { Normal, Moved301, Found302, NotFound404, Error500 };
enum class TInfoMode { Normal, Malformed, NoAddress };
enum class TFileMode {
  Length,
  Redirect,
  DoubleRedirect,
  Chunked,
  // Chunked, at the pace of a slow file: a body without announced size to watch arriving.
  SlowChunked,
  NoLength,
  Slow,
  Cut,
  Stall,
  Missing
};

struct TBehaviour {
  TPageMode Page = TPageMode::Normal;
  TInfoMode Info = TInfoMode::Normal;
  TFileMode File = TFileMode::Length;
};

// page301- page302- page404- page500- badxml- noaddr- redirect- redirect2- chunked-
// nolength- slow- slowchunked- cut- stall- file404-; any other key is an ordinary file served with a length.
TBehaviour BehaviourOfKey(std::string_view key);

// The generated content of a key: the same bytes at every run, different for every key.
void FillContent(std::string_view key, std::uint64_t offset, char* out, std::size_t size);

// The phrase of the page of a file that does not exist.
inline constexpr std::string_view NotFoundPhrase = "Nie odnaleziono pliku";

// The size of a body that a cut or stalled file sends before it stops.
std::uint64_t PartialSize(std::uint64_t size);

struct TSimOptions {
  // Pace of "slow-" files.
  std::size_t SlowPiece = 16384;
  int SlowPauseMs = 20;
};

class TServiceSim {
 public:
  explicit TServiceSim(TSimOptions options = {});
  ~TServiceSim();
  TServiceSim(const TServiceSim&) = delete;
  TServiceSim& operator=(const TServiceSim&) = delete;

  // Serves generated content of the given size under the key.
  void AddGenerated(const std::string& key, std::uint64_t size);
  // Serves every regular file of the folder under its name (characters outside the link's
  // key class become "-"). False when the folder cannot be read.
  bool AddFolder(const std::string& folder);
  // The file-information document of the key names this address instead of the simulator's
  // own, so the body can come from another server (a benchmark's fast source). False when the
  // key is unknown.
  bool SetFileAddress(const std::string& key, const std::string& url);
  std::vector<std::string> Keys() const;

  // Listens on 127.0.0.1; port 0 takes an ephemeral one. Returns the port, 0 on failure.
  std::uint16_t Start(std::uint16_t port);
  void Stop();
  std::uint16_t Port() const { return port_; }

  // The request lines received so far, in order.
  std::vector<std::string> RequestLines() const;

 private:
  struct TFile {
    std::uint64_t Size = 0;
    std::string Path;
    // Empty: the simulator's own /pliki/KEY.
    std::string Address;
  };
  struct TConnection {
    int Fd = -1;
    std::thread Thread;
    std::atomic<bool> Done{false};
  };

  void AcceptLoop();
  void Serve(int fd);
  void ReapFinished(bool all);
  bool Find(const std::string& key, TFile& file) const;
  bool SendBody(int fd, const std::string& key, const TFile& file, std::uint64_t size,
                TFileMode mode);

  TSimOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, TFile> files_;
  std::vector<std::string> requests_;
  std::list<std::unique_ptr<TConnection>> connections_;
  std::string cookie_;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

}  // namespace kovaro::sim
