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
  // The bytes of [offset, offset + size), which the slot's request brings, that the slot is to
  // write, in order: its range's bytes, or for the one connection left by GoSolo any byte still
  // missing. They stay the slot's until Written; bytes before its range are already there.
  std::vector<TByteRange> Take(int slot, std::int64_t offset, std::int64_t size);
  // Bytes the slot took are on the disk.
  void Written(int slot, TByteRange piece);
  // The slot's connection ends: the bytes of its range it has not written go back, to the
  // connection it was split from when that one's request still asks for them, else to the pool.
  void Release(int slot);
  // The server serves no ranges (it answered the asking slot's request whole): one request
  // brings every byte still missing from where it is on, every other slot's range is taken from
  // it, and no slot claims a range any more. That request is the preferred slot's while it runs
  // past every missing byte and is not ending, else the asking slot's. Returns the one chosen;
  // once chosen, always the same.
  int GoSolo(int asking, int preferred);
  // Whether the slot's request, at offset, is to end: no byte it is to write lies ahead, or it
  // fetches at less than half the others' pace, long enough to tell and with enough left to be
  // worth asking again (a server may hold one request slower than the others, and a new request
  // for its bytes may go at their pace). A request that runs on past its range reads on through
  // the range of a slot that has brought nothing yet, which is overtaken.
  bool RangeOver(int slot, std::int64_t offset);
  static constexpr std::chrono::milliseconds LagAfter{2000};
  // Slots whose request has brought nothing for this long while others bring bytes may be
  // dropped: a server may hold a ranged request open without a byte.
  static constexpr std::chrono::milliseconds SilentAfter{3000};
  // The active slots besides this one whose request has brought nothing for SilentAfter.
  std::vector<int> Silent(int slot) const;
  // The slot's connection is to end: its range goes back at once, and it claims no more.
  void Drop(int slot);
  bool Dropped(int slot) const;
  // The slots dropped since the last call because another overtook their bytes: their
  // requests are to be ended.
  std::vector<int> Overtaken();
  int Slots() const { return static_cast<int>(Slots_.size()); }
  // The bytes no connection has fetched yet (pool and slots).
  std::int64_t Remaining() const;

 private:
  struct TSlot {
    std::int64_t Next = 0;
    std::int64_t End = 0;
    // The end of what the slot's request asks for: a split may be undone up to it.
    std::int64_t Asked = 0;
    // Bytes taken and not yet written: they go back when the connection ends.
    TByteRanges InFlight;
    bool Active = false;
    // RangeOver told its request to end.
    bool Ending = false;
    // When the slot's request began and the bytes it brought since: its pace.
    std::chrono::steady_clock::time_point Since = {};
    std::int64_t Fetched = 0;
    // The slot fetching the same bytes to overtake this one, or the one it overtakes; -1: none.
    // Each byte goes to the one that takes it first.
    int Rival = -1;
    // This slot is the one overtaking its rival.
    bool Overtaking = false;
    // The pace of the slot's last request that ended: whether it is a fast one.
    double LastPace = 0;
  };
  using TClock = std::chrono::steady_clock;
  static void Begin(TSlot& slot, TByteRange range, std::int64_t asked);
  // Ends the slot's range: its bytes no other slot holds go back to the pool.
  void ReleaseLocked(int slot);
  // At the end, a fast idle slot takes the rest of a slot far slower than it was.
  std::optional<TByteRange> OvertakeLocked(int slot);
  // Bytes taken by a slot that has a rival are no longer the rival's.
  void SettleRivals(const TSlot& own, std::int64_t begin, std::int64_t end);
  void DropLocked(int slot, bool overtaken);
  // Asking again for bytes another request has not brought may wait on a server that holds
  // ranged requests: a request that brings them anyway reads on through the range of the slot
  // that follows its own, when that one has brought nothing. Whether it does.
  bool ReadOnLocked(TSlot& own);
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
  // The slot left to fetch everything, after GoSolo; -1 while ranges are served.
  int Solo_ = -1;
  std::vector<bool> Dropped_;
  std::vector<int> Overtaken_;
};
