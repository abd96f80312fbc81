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
  // One redirection more than a client follows.
  ElevenRedirects,
  Chunked,
  // Chunked, at the pace of a slow file: a body without announced size to watch arriving.
  SlowChunked,
  NoLength,
  Slow,
  Cut,
  Stall,
  Missing,
  // Faults that pass: the first file request of the key misbehaves, every later one is served
  // like an ordinary file.
  CutOnce,
  ResetOnce,
  BusyOnce,
  // 503 while another answer of the key's file is being sent: a server of one connection each.
  OneConnection,
  // Ranges advertised and answered whole: every ranged request, the ranged requests that carry
  // If-Range, or the second file request only.
  WholeToRanges,
  WholeToIfRange,
  WholeToSecond,
};

struct TBehaviour {
  TPageMode Page = TPageMode::Normal;
  TInfoMode Info = TInfoMode::Normal;
  TFileMode File = TFileMode::Length;
};

// page301- page302- page404- page500- badxml- noaddr- redirect- redirect2- redirect11- chunked-
// nolength- slow- slowchunked- cut- stall- file404- cutonce- resetonce- busyonce- oneconn-
// wholeranges- wholeifrange- wholesecond-; any other key is an ordinary file served with a length.
// wholeranges-, wholeifrange- and wholesecond- say "Accept-Ranges: bytes" and answer a 200 with the
// whole file to every ranged request, to those with If-Range, or to the second file request.
//
// Files served with a length (ordinary keys, redirect-, redirect2-, redirect11-, slow-, oneconn-
// and the *once- keys) answer "Range: bytes=N-" and "bytes=N-M" with 206 and those bytes, or with
// 416 when N is not below the size; other forms of Range are ignored. chunked-, nolength-, cut- and
// stall- always answer whole. cut-, stall- and file404- misbehave on every request; cutonce- (close
// after part of the body), resetonce- (TCP reset after part of the body) and busyonce- (503) on the
// first file request of the key only.
//
// Besides the service's paths, /bezposrednio/NAME serves a file as any web server would, without
// page, document or session: the key is NAME as written, or the query's "klucz=KEY"; "nazwa=X"
// (percent-decoded) and "nazwa8=X" (as written) add a Content-Disposition with filename="X" and
// filename*=UTF-8''X. The key's prefix chooses its behaviour as above.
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
  // Body bytes that a cut-, cutonce- or resetonce- answer sends before it breaks off (at most
  // its whole body); 0: PartialSize of the answer's body.
  std::uint64_t CutAfter = 0;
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
  std::uint16_t Port() const { return Port_; }

  // The request lines received so far, in order.
  std::vector<std::string> RequestLines() const;

  // Makes a new generation of the key's file: same size, other content and another validator.
  // Answers already under way finish with the bytes they started with. False when the key is
  // unknown.
  bool ChangeFile(const std::string& key);
  // The current generation's content of the key's file; generation 0 of a generated file is
  // FillContent. False when the key is unknown or its source file cannot be read.
  bool Content(const std::string& key, std::uint64_t offset, char* out, std::size_t size) const;
  // The ETag value of the current generation, quotes included; empty when the key is unknown.
  std::string Validator(const std::string& key) const;
  // Body bytes of the key's file handed to the network over all answers so far.
  std::uint64_t BodyBytesSent(const std::string& key) const;
  // The Range header of each file request of the key, in order ("" for none). Redirection
  // steps are not file requests; its size is the number of file requests.
  std::vector<std::string> FileRangeHeaders(const std::string& key) const;

 private:
  struct TFile {
    std::uint64_t Size = 0;
    std::string Path;
    // Empty: the simulator's own /pliki/KEY.
    std::string Address;
    unsigned Generation = 0;
    std::uint64_t BodyBytes = 0;
    std::vector<std::string> Ranges;
    // Answers of the file being sent now.
    int Sending = 0;
  };
  struct TConnection {
    // -1 once the connection's thread has closed it itself (a reset); guarded by Mutex_.
    int Fd = -1;
    std::thread Thread;
    std::atomic<bool> Done{false};
  };

  void AcceptLoop();
  // True when the connection is to end with a reset instead of an orderly close.
  bool Serve(int fd);
  // The file's answer to a request of target under prefix, the session already checked.
  bool ServeFile(int fd, const std::string& head, const std::string& target,
                 std::string_view prefix, bool head_only);
  void ReapFinished(bool all);
  bool Find(const std::string& key, TFile& file) const;
  bool Busy(const std::string& key) const;
  void SetSending(const std::string& key, int change);
  // Records a file request of the key; its number, 0 for the first.
  std::size_t NoteFileRequest(const std::string& key, const std::string& range);
  // Sends count bytes of the file's content from offset.
  bool SendBody(int fd, const std::string& key, const TFile& file, std::uint64_t offset,
                std::uint64_t count, TFileMode mode);

  TSimOptions Options_;
  mutable std::mutex Mutex_;
  std::map<std::string, TFile> Files_;
  std::vector<std::string> Requests_;
  std::list<std::unique_ptr<TConnection>> Connections_;
  std::string Cookie_;
  std::thread AcceptThread_;
  std::atomic<bool> Stopping_{false};
  int ListenFd_ = -1;
  int WakePipe_[2] = {-1, -1};
  std::uint16_t Port_ = 0;
};

}  // namespace kovaro::sim
