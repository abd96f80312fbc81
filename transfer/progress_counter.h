#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "transfer/transfer_stats.h"

// The figures of a run's file at one moment: a plain copy that a front end reads at its own pace.
struct TProgressSnapshot {
  // A file body has begun in this run; before that there is nothing to show.
  bool Begun = false;
  // The body of the current try is arriving: the speed and the remaining time have a meaning.
  bool Receiving = false;
  // Bytes of the file: kept from earlier plus written since.
  std::int64_t Position = 0;
  // The whole file's size when announced, else -1.
  std::int64_t Total = -1;
  // Bytes written by this try, and seconds since this try's first body byte: the speed.
  std::int64_t TryBytes = 0;
  double TrySeconds = 0;
  // Bytes an earlier run kept that this run continued (gone again when the file started over).
  std::int64_t Earlier = 0;

  bool SizeKnown() const { return Total >= 0; }
  // This try's body is arriving and has bytes: the speed and the remaining time mean something.
  bool Timed() const { return Receiving && TryBytes > 0; }
  friend bool operator==(const TProgressSnapshot&, const TProgressSnapshot&) = default;
};

// Counts the file bytes of a run as the try writes them; any thread takes a Snapshot. Header
// and chunk framing bytes never reach it: only what goes into the file counts.
class TProgressCounter {
 public:
  using TClock = std::chrono::steady_clock;

  // A body of the file begins: the bytes kept from earlier and the whole size (negative: not
  // announced).
  void BeginBody(std::int64_t kept, std::int64_t total);
  void Add(std::int64_t bytes);
  // The try has ended: its seconds stop, the figures stay for the last look.
  void EndTry();
  TProgressSnapshot Snapshot() const;

 private:
  mutable std::mutex Mutex_;
  TProgressSnapshot Figures_;
  std::optional<TClock::time_point> FirstByte_;
  std::optional<TClock::time_point> Ended_;
};

// The megabytes and percentage read-outs in the user's regional notation, the same for every
// front end: with an announced size, out of it; without, what arrived and no percentage.
kovaro::TProgressTexts ProgressTextsOf(const TProgressSnapshot& snapshot);
// The speed of this try and the remaining time (none without an announced size).
kovaro::TTimerTexts TimerTextsOf(const TProgressSnapshot& snapshot);
// A size in the read-outs' megabytes and regional notation ("0,293 MB"), for every page.
std::string SizeText(std::int64_t bytes);
