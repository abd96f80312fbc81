#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "transfer/byte_ranges.h"

// Which connection fetches which bytes of a file that arrives over several. Each connection has
// a slot holding the bytes it still has to fetch; the missing bytes no slot holds wait in a
// pool. A connection that has nothing takes a range from the pool, or else the later half of
// the largest range another connection still has to fetch (never a half below MinimumSplit), so
// one slow connection never holds the file up. Every member may be called from any thread.
class TSegmentPlan {
 public:
  TSegmentPlan(const std::vector<TByteRange>& missing, int slots, std::int64_t minimumSplit);

  // Gives the slot the range that its request already asks for, taking it from the pool; the
  // request asks for the bytes up to asked.
  void Assign(int slot, TByteRange range, std::int64_t asked);
  // The next range for a slot that has none, waiting while other connections still fetch and
  // nothing can be taken: a range they give back may come. Nothing when every byte is fetched,
  // no other slot is active, or stop is requested.
  std::optional<TByteRange> Claim(int slot, std::stop_token stop);
  // The part of size bytes arriving for the slot that it may still write, at the returned
  // offset; the slot's range shrinks by it. 0 bytes: the slot's range is done.
  struct TGrant {
    std::int64_t Offset = 0;
    std::int64_t Bytes = 0;
  };
  TGrant Take(int slot, std::int64_t size);
  // The slot's connection ends: what it has not fetched goes back, from `from` on (bytes taken
  // but not written included): to the connection it was split from when that one's request
  // still asks for them, else to the pool.
  void Release(int slot, std::int64_t from);
  // Whether the slot's request is to end: its range has no bytes left, or it fetches at less
  // than half the others' pace, long enough to tell and with enough left to be worth asking
  // again (a server may hold one request slower than the others, and a new request for its
  // bytes may go at their pace).
  bool RangeOver(int slot) const;
  static constexpr std::chrono::milliseconds LagAfter{2000};
  // The bytes no connection has fetched yet (pool and slots).
  std::int64_t Remaining() const;

 private:
  struct TSlot {
    std::int64_t Next = 0;
    std::int64_t End = 0;
    // The end of what the slot's request asks for: a split may be undone up to it.
    std::int64_t Asked = 0;
    bool Active = false;
    // When the slot's request began and the bytes it brought since: its pace.
    std::chrono::steady_clock::time_point Since = {};
    std::int64_t Fetched = 0;
  };
  using TClock = std::chrono::steady_clock;
  static void Begin(TSlot& slot, TByteRange range, std::int64_t asked);
  // RangeOver's second reason, with Mutex_ held.
  bool Lagging(const TSlot& own) const;
  // Bytes a second since the slot's request began.
  static double Pace(const TSlot& slot, TClock::time_point now);
  std::optional<TByteRange> TakeLocked(int slot);
  // Gives pooled bytes that follow an active slot's range back to it, as far as its request
  // asks for them.
  void AbsorbPool();

  mutable std::mutex Mutex_;
  std::condition_variable_any Changed_;
  TByteRanges Pool_;
  std::vector<TSlot> Slots_;
  const std::int64_t MinimumSplit_;
};
