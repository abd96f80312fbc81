/*
 * Shares a file's missing byte ranges among connection slots under one mutex. Pool_ holds the
 * bytes no slot owns; each active slot owns Next to End and its request may reach as far as Asked.
 * A slot that is free claims from the pool, or else splits the largest range nobody shares, or
 * else overtakes a slow slot, and the two rivals then settle their common range as bytes arrive.
 * Take, Written, Release and Drop move bytes between the slots, their in-flight sets and the pool,
 * GoSolo hands everything left to one request, and Changed_ wakes the slots waiting in Claim.
 */
#include "transfer/segment_plan.h"

#include <algorithm>
#include <utility>

// A slots value below 1 still gives one slot.
TSegmentPlan::TSegmentPlan(const std::vector<TByteRange>& missing, int slots,
                           std::int64_t minimumSplit)
    : Slots_(static_cast<std::size_t>(std::max(slots, 1))),
      MinimumSplit_(minimumSplit),
      Dropped_(Slots_.size(), false) {
  for (const TByteRange& range : missing) Pool_.Add(range.Begin, range.End);
}

// Resets every field except LastPace, the pace of the slot's previous connection, which
// OvertakeLocked compares against. Asked never falls below End.
void TSegmentPlan::Begin(TSlot& slot, TByteRange range, std::int64_t asked) {
  const double lastPace = slot.LastPace;
  slot = TSlot();
  slot.Next = range.Begin;
  slot.End = range.End;
  slot.Asked = std::max(asked, range.End);
  slot.Active = true;
  slot.Since = TClock::now();
  slot.LastPace = lastPace;
}

double TSegmentPlan::Pace(const TSlot& slot, TClock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - slot.Since).count();
  // Bytes per second since the slot began, 0 at its first instant; for example 3000000 bytes in 2
  // s gives 1500000.
  return seconds > 0 ? static_cast<double>(slot.Fetched) / seconds : 0;
}

// Asked may lie beyond range.End, which lets AbsorbPool and ReadOnLocked extend the slot later;
// the range leaves the pool so no other slot takes it.
void TSegmentPlan::Assign(int slot, TByteRange range, std::int64_t asked) {
  const std::lock_guard lock(Mutex_);
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  Begin(own, range, asked);
  Pool_.Remove(range.Begin, range.End);
}

std::optional<TByteRange> TSegmentPlan::TakeLocked(int slot) {
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  if (!Pool_.Empty()) {
    const TByteRange range = Pool_.Items().front();
    Pool_.Remove(range.Begin, range.End);
    Begin(own, range, range.End);
    return range;
  }
  TSlot* largest = nullptr;
  for (TSlot& other : Slots_) {
    // Only a range without a rival may be split.
    if (other.Active && other.Rival < 0 &&
        (largest == nullptr || other.End - other.Next > largest->End - largest->Next)) {
      largest = &other;
    }
  }
  // Half of what is left must reach MinimumSplit_. With a MinimumSplit_ of 1 MiB and 1.5 MiB left,
  // the half is 0.75 MiB, so the slot tries to overtake instead.
  if (largest == nullptr || (largest->End - largest->Next) / 2 < MinimumSplit_) {
    return OvertakeLocked(slot);
  }
  // The taker gets the upper half and the split slot's End falls back to the middle: Next 100 and
  // End 300 give 200 to 300 to the taker.
  const std::int64_t middle = largest->Next + (largest->End - largest->Next) / 2;
  const TByteRange range{middle, largest->End};
  largest->End = middle;
  Begin(own, range, range.End);
  return range;
}

std::optional<TByteRange> TSegmentPlan::OvertakeLocked(int slot) {
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  const TClock::time_point now = TClock::now();
  TSlot* slowest = nullptr;
  for (TSlot& other : Slots_) {
    // A candidate is another active slot with no rival that still has bytes left, has run at least
    // LagAfter, and goes at under a quarter of this slot's LastPace. With LastPace 0, no slot
    // qualifies.
    if (&other == &own || !other.Active || other.Rival >= 0 || other.Next >= other.End ||
        now - other.Since < LagAfter || Pace(other, now) * 4 >= own.LastPace) {
      continue;
    }
    if (slowest == nullptr || other.End - other.Next > slowest->End - slowest->Next) {
      slowest = &other;
    }
  }
  if (slowest == nullptr) return std::nullopt;
  // Both slots now own the same range: the overtaker starts at the slow slot's Next, and each
  // becomes the other's Rival.
  const TByteRange range{slowest->Next, slowest->End};
  Begin(own, range, range.End);
  own.Rival = static_cast<int>(slowest - Slots_.data());
  own.Overtaking = true;
  slowest->Rival = slot;
  return range;
}

std::optional<TByteRange> TSegmentPlan::Claim(int slot, std::stop_token stop) {
  // A slow connection may be overtaken later without anything changing: looked at again now
  // and then.
  constexpr std::chrono::milliseconds LookAgain{250};
  std::unique_lock lock(Mutex_);
  // The slot becomes inactive before looking, so splits and overtakes skip it and the check for
  // any active slot leaves it out.
  Slots_[static_cast<std::size_t>(slot)].Active = false;
  std::optional<TByteRange> range;
  // The wait ends on solo mode, on this slot being dropped, on a stop, on a range being found, or
  // once no slot is active, when nothing is left to split and range stays empty.
  const auto settled = [&] {
    if (Solo_ >= 0 || Dropped_[static_cast<std::size_t>(slot)] || stop.stop_requested()) {
      return true;
    }
    range = TakeLocked(slot);
    if (range) return true;
    return std::none_of(Slots_.begin(), Slots_.end(), [](const TSlot& s) { return s.Active; });
  };
  // wait_for checks settled again on each notify and after each LookAgain; a timeout gives false
  // and the loop waits again.
  while (!Changed_.wait_for(lock, stop, LookAgain, settled) && !stop.stop_requested()) {
  }
  return range;
}

void TSegmentPlan::SettleRivals(const TSlot& own, std::int64_t begin, std::int64_t end) {
  if (own.Rival < 0) return;
  TSlot& rival = Slots_[static_cast<std::size_t>(own.Rival)];
  if (!own.Overtaking) {
    // The overtaking one skips what the overtaken one wrote.
    rival.Next = std::max(rival.Next, end);
    return;
  }
  // The overtaken one's bytes end where the other's first byte is.
  rival.End = std::max(rival.Next, std::min(rival.End, begin));
  // Once nothing is left, the overtaken slot is dropped and listed for Overtaken().
  if (rival.Next >= rival.End) DropLocked(own.Rival, true);
}

// Turns a read of size bytes at offset into the pieces this slot may write, and holds them in
// InFlight until Written reports them.
std::vector<TByteRange> TSegmentPlan::Take(int slot, std::int64_t offset, std::int64_t size) {
  const std::lock_guard lock(Mutex_);
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  own.Fetched += size;
  std::vector<TByteRange> pieces;
  if (slot == Solo_) {
    // A solo slot writes whatever part of the read the pool still holds, wherever it lies.
    pieces = Pool_.Within(offset, offset + size);
    for (const TByteRange& piece : pieces) Pool_.Remove(piece.Begin, piece.End);
  } else {
    // Bytes of this read past the range are kept when the request reads on.
    while (offset + size > own.End && ReadOnLocked(own)) {
    }
    // For example, with Next 100 and End 200, a read of 80 bytes at 150 gives the piece 150 to
    // 200, sends 100 to 150 back to the pool, and sets Next to 200.
    const std::int64_t begin = std::max(offset, own.Next);
    const std::int64_t end = std::min(offset + size, own.End);
    if (begin < end) pieces.push_back({begin, end});
    // A request that skipped bytes of its range leaves them to others.
    if (own.Next < std::min(begin, own.End)) Pool_.Add(own.Next, std::min(begin, own.End));
    own.Next = std::max(own.Next, std::min(end, own.End));
    if (begin < end) SettleRivals(own, begin, end);
  }
  for (const TByteRange& piece : pieces) own.InFlight.Add(piece.Begin, piece.End);
  return pieces;
}

void TSegmentPlan::Written(int slot, TByteRange piece) {
  const std::lock_guard lock(Mutex_);
  // Once written, a piece no longer counts in Remaining and cannot go back to the pool on Release.
  Slots_[static_cast<std::size_t>(slot)].InFlight.Remove(piece.Begin, piece.End);
}

// Returns the slot's unread range to the pool, less what its rival still covers, and unpairs the
// two; End falls to Next. An inactive slot is left as it is.
void TSegmentPlan::ReleaseLocked(int slot) {
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  if (!own.Active) return;
  TByteRanges back;
  back.Add(own.Next, own.End);
  // Bytes a rival still holds stay with it.
  if (own.Rival >= 0) {
    TSlot& rival = Slots_[static_cast<std::size_t>(own.Rival)];
    back.Remove(rival.Next, rival.End);
    rival.Rival = -1;
    rival.Overtaking = false;
    own.Rival = -1;
  }
  for (const TByteRange& range : back.Items()) Pool_.Add(range.Begin, range.End);
  own.End = own.Next;
}

void TSegmentPlan::Release(int slot) {
  {
    const std::lock_guard lock(Mutex_);
    TSlot& own = Slots_[static_cast<std::size_t>(slot)];
    ReleaseLocked(slot);
    // Bytes taken and not written only go back once the connection's writes are over.
    if (own.Active) {
      for (const TByteRange& range : own.InFlight.Items()) Pool_.Add(range.Begin, range.End);
      // Only a connection that received bytes sets LastPace, so an idle one keeps the earlier
      // pace.
      if (own.Fetched > 0) own.LastPace = Pace(own, TClock::now());
    }
    const double lastPace = own.LastPace;
    own = TSlot();
    own.LastPace = lastPace;
    // Outside solo mode, bytes this release put in the pool right after another slot's range may
    // go back to that slot.
    if (Solo_ < 0) AbsorbPool();
  }
  Changed_.notify_all();
}

void TSegmentPlan::DropLocked(int slot, bool overtaken) {
  Dropped_[static_cast<std::size_t>(slot)] = true;
  ReleaseLocked(slot);
  // Only drops by overtaking or reading on are listed; a Drop from outside is not.
  if (overtaken) Overtaken_.push_back(slot);
}

void TSegmentPlan::Drop(int slot) {
  {
    const std::lock_guard lock(Mutex_);
    DropLocked(slot, false);
    if (Solo_ < 0) AbsorbPool();
  }
  Changed_.notify_all();
}

bool TSegmentPlan::Dropped(int slot) const {
  const std::lock_guard lock(Mutex_);
  return Dropped_[static_cast<std::size_t>(slot)];
}

std::vector<int> TSegmentPlan::Overtaken() {
  const std::lock_guard lock(Mutex_);
  // Each listed drop is handed out once, since the list is emptied as it is returned.
  return std::exchange(Overtaken_, {});
}

std::vector<int> TSegmentPlan::Silent(int slot) const {
  const std::lock_guard lock(Mutex_);
  const TClock::time_point now = TClock::now();
  std::vector<int> silent;
  for (std::size_t each = 0; each < Slots_.size(); ++each) {
    const TSlot& other = Slots_[each];
    // Lists other active, undropped slots that still own bytes but have received none within
    // SilentAfter.
    if (static_cast<int>(each) == slot || !other.Active || Dropped_[each] || other.Fetched > 0 ||
        other.Next >= other.End || now - other.Since < SilentAfter) {
      continue;
    }
    silent.push_back(static_cast<int>(each));
  }
  return silent;
}

int TSegmentPlan::GoSolo(int asking, int preferred) {
  {
    const std::lock_guard lock(Mutex_);
    // Once chosen, the solo slot stays, and later calls return it.
    if (Solo_ >= 0) return Solo_;
    TByteRanges missing = Pool_;
    for (const TSlot& each : Slots_) {
      if (each.Active) missing.Add(each.Next, each.End);
    }
    // The preferred request must still be ahead of every missing byte and run past the last.
    const TSlot& first = Slots_[static_cast<std::size_t>(preferred)];
    // For missing bytes 500 to 900, a preferred slot with Next 400 and Asked 1000 covers them; one
    // with Next 600 does not.
    const bool covers = missing.Empty() || (first.Next <= missing.Items().front().Begin &&
                                            first.Asked >= missing.Items().back().End);
    // If the preferred slot does not cover them, is inactive or is ending, the asking slot becomes
    // solo.
    Solo_ = first.Active && !first.Ending && covers ? preferred : asking;
    // Every active slot's remaining range goes to the pool and its End falls to Next, so later
    // Takes give other slots no pieces and their Claims return nothing.
    for (TSlot& each : Slots_) {
      if (!each.Active) continue;
      Pool_.Add(each.Next, each.End);
      each.End = each.Next;
    }
  }
  Changed_.notify_all();
  return Solo_;
}

void TSegmentPlan::AbsorbPool() {
  // Bytes right after a connection's range that its request asks for anyway are better left to
  // it than asked for again: a split whose taker gave up is undone.
  for (std::size_t each = 0; each < Slots_.size(); ++each) {
    TSlot& slot = Slots_[each];
    if (!slot.Active || slot.Rival >= 0 || Dropped_[each]) continue;
    // Gaps gives the bytes between End and Asked that the pool does not hold, and the slot grows
    // up to the first of them. With End 200, Asked 400 and a pool holding 200 to 300, End becomes
    // 300.
    const std::vector<TByteRange> notPooled = Pool_.Gaps(slot.End, slot.Asked);
    const std::int64_t end = notPooled.empty() ? slot.Asked : notPooled.front().Begin;
    if (end <= slot.End) continue;
    Pool_.Remove(slot.End, end);
    slot.End = end;
  }
}

bool TSegmentPlan::RangeOver(int slot, std::int64_t offset) {
  const std::lock_guard lock(Mutex_);
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  // Ending is true when the request should stop: for the solo slot once no pooled byte lies beyond
  // offset, for a slot with bytes left once it lags, and for a slot at its End unless it can read
  // on.
  if (slot == Solo_) {
    own.Ending = Pool_.Empty() || Pool_.Items().back().End <= offset;
  } else if (own.Next < own.End) {
    own.Ending = Lagging(own);
  } else {
    own.Ending = !ReadOnLocked(own);
  }
  return own.Ending;
}

bool TSegmentPlan::ReadOnLocked(TSlot& own) {
  // A slot with a rival, or one whose request asked no further than End, cannot read on.
  if (own.Rival >= 0 || own.Asked <= own.End) return false;
  for (std::size_t each = 0; each < Slots_.size(); ++each) {
    TSlot& other = Slots_[each];
    if (&other == &own || !other.Active || other.Rival >= 0 || Dropped_[each] ||
        other.Fetched > 0 || other.Next != own.End || other.End > own.Asked) {
      continue;
    }
    const std::int64_t end = other.End;
    DropLocked(static_cast<int>(each), true);
    Pool_.Remove(own.End, end);
    own.End = end;
    return true;
  }
  return false;
}

bool TSegmentPlan::Lagging(const TSlot& own) const {
  const TClock::time_point now = TClock::now();
  // A slot that is too young, or has fewer than two minimum splits left, never counts as lagging.
  if (!own.Active || now - own.Since < LagAfter || own.End - own.Next < 2 * MinimumSplit_) {
    return false;
  }
  double others = 0;
  int counted = 0;
  for (const TSlot& other : Slots_) {
    if (&other == &own || !other.Active || now - other.Since < LagAfter / 2) continue;
    others += Pace(other, now);
    ++counted;
  }
  // Lagging means a pace under half the mean of other slots that have run at least half of
  // LagAfter: with others at 2 and 4 MB/s, under 1.5 MB/s lags. With no such others, no slot lags.
  return counted > 0 && Pace(own, now) < others / counted / 2;
}

std::int64_t TSegmentPlan::Remaining() const {
  const std::lock_guard lock(Mutex_);
  std::int64_t remaining = Pool_.Total();
  for (const TSlot& slot : Slots_) {
    // Adds each active slot's unread range and its pieces taken but not yet written to the pool's
    // total.
    if (slot.Active) remaining += slot.End - slot.Next + slot.InFlight.Total();
  }
  return remaining;
}
