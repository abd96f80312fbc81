#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "transfer/file_fetch.h"
#include "transfer/rate_limit.h"
#include "transfer/segment_plan.h"

// The most connections one file is fetched over.
inline constexpr int MaxConnections = 16;

// What the connections of one file know of it, fixed once its body began and handed to each
// connection as it starts.
struct TFileFacts {
  // The file's address after redirections.
  std::string Url;
  // -1: not announced.
  std::int64_t Size = -1;
  std::string Validator;
  // The name the answer's Content-Disposition gives, as written; empty when it gives none.
  std::string ServerName = {};
};

// What every connection of one file shares: the file, its figures, the plan of its ranges and
// the first failure. The first connection sets the facts and the plan before any other
// connection starts; neither changes after that.
struct TFileShare {
  TFileShare(const TRunInput& input, const std::string& folder, TPartFile& file,
             TProgressCounter& progress, TStatusSink& status, std::stop_token tryStop);

  // A connection failed; a failure of the file (the disk, the program) ends every connection.
  void Fail(const TRunOutcome& outcome, bool ofTheFile);
  void ChangedOnServer();
  // The server serves no ranges (it answered the slot's request for one whole): one request
  // brings the rest of the file alone and the other connections end. That request is the first
  // connection's while it still runs to the file's end, else the slot's. Returns its slot.
  int GoSolo(int slot);
  // Whether the slot's connection is to end because another one goes on alone.
  bool Stopped(int slot) const {
    const int solo = Solo.load();
    return solo >= 0 && solo != slot;
  }
  // The first connection's body begins: under a speed limit its pace is measured from now.
  void MeasureFirst();
  // Whether the slot's connection is worth opening: under a speed limit the first one brings
  // bytes alone for a moment, and only as many connections are opened as the limit can feed at
  // its pace (one when it reaches the limit). Waits for that moment; false when stopped.
  bool Wanted(int slot, int connections);
  // The slot's connection sends a request with this client (nullptr: its request is over), so
  // that it can be ended when it brings nothing.
  void RequestBegins(int slot, THTTPSend* http);
  // A connection that brings bytes ends the others' requests that the plan dropped or that have
  // brought nothing at all for a while: their ranges are fetched by connections that work.
  void Review(int slot);

  const TRunInput& Input;
  // Where the file is made.
  const std::string Folder;
  TPartFile& File;
  TProgressCounter& Progress;
  TStatusSink& Status;
  // The run's shared limit, or one of this file's own.
  const std::shared_ptr<TRateLimit> Limit;
  const std::stop_token TryStop;
  // Every connection ends.
  std::stop_source Stop;
  // Every connection but Solo ends.
  std::stop_source OthersStop;
  std::atomic<int> Solo{-1};
  const std::stop_callback<std::function<void()>> FromTry;
  TFileFacts Facts;
  std::unique_ptr<TSegmentPlan> Plan;
  std::atomic<bool> Changed{false};
  std::atomic<bool> CompletionTold{false};
  std::mutex Mutex;
  std::optional<TRunOutcome> Failure;
  bool FileFailed = false;
  // Bytes written since MeasureFirst, and when that was.
  std::atomic<std::int64_t> Brought{0};
  std::chrono::steady_clock::time_point MeasuredFrom;
  // How many connections the limit can feed, once measured (under Mutex); 0: not yet.
  int Feedable = 0;
  std::condition_variable_any Measured;
  // Each slot's client while its request runs, and the bytes it had read when it began (under
  // Mutex).
  std::array<THTTPSend*, MaxConnections> Clients{};
  std::array<std::int64_t, MaxConnections> ReceivedBefore{};
};

// Failures that end every connection: the file cannot take bytes, or the program failed.
bool OfTheFile(const TRunOutcome& outcome);

// Why a connection's writer stopped its request.
enum class TWriteEnd {
  // It has not.
  weNone,
  // No byte the connection is to write lies ahead in its request: not a failure.
  weRangeEnded,
  // The download is stopped.
  weStopped,
  // The file refused the bytes (FileError()).
  weFileError,
  // The program failed (Fault()).
  weFault,
};

// Writes one connection's body into the file: when the file has a plan, the bytes of the
// request that its slot is to write, at their offsets; else one after the other.
class TSlotWriter {
 public:
  TSlotWriter(TFileShare& share, int slot) : Share_(share), Slot_(slot) {}

  // A request's body begins; it brings the file from offset on.
  void Begin(std::int64_t offset) {
    Offset_ = offset;
    End_ = TWriteEnd::weNone;
  }
  // 0, or non-zero to end the request (End() tells why).
  int Write(const char* data, std::size_t size);
  TWriteEnd End() const { return End_; }
  int FileError() const { return FileError_; }
  const std::optional<TRunOutcome>& Fault() const { return Fault_; }

 private:
  int Stop(TWriteEnd end);
  int Put(std::int64_t offset, const char* data, std::int64_t size);
  int WritePlanned(const char* data, std::size_t size);

  TFileShare& Share_;
  const int Slot_;
  std::int64_t Offset_ = 0;
  TWriteEnd End_ = TWriteEnd::weNone;
  int FileError_ = 0;
  std::optional<TRunOutcome> Fault_;
};
