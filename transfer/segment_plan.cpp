#include "transfer/segment_plan.h"

#include <algorithm>

TSegmentPlan::TSegmentPlan(const std::vector<TByteRange>& missing, int slots,
                           std::int64_t minimumSplit)
    : Slots_(static_cast<std::size_t>(std::max(slots, 1))), MinimumSplit_(minimumSplit) {
  for (const TByteRange& range : missing) Pool_.Add(range.Begin, range.End);
}

void TSegmentPlan::Begin(TSlot& slot, TByteRange range, std::int64_t asked) {
  slot = {range.Begin, range.End, std::max(asked, range.End), {}, true, false, TClock::now(), 0};
}

double TSegmentPlan::Pace(const TSlot& slot, TClock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - slot.Since).count();
  return seconds > 0 ? static_cast<double>(slot.Fetched) / seconds : 0;
}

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
    if (other.Active &&
        (largest == nullptr || other.End - other.Next > largest->End - largest->Next)) {
      largest = &other;
    }
  }
  if (largest == nullptr || (largest->End - largest->Next) / 2 < MinimumSplit_) return std::nullopt;
  const std::int64_t middle = largest->Next + (largest->End - largest->Next) / 2;
  const TByteRange range{middle, largest->End};
  largest->End = middle;
  Begin(own, range, range.End);
  return range;
}

std::optional<TByteRange> TSegmentPlan::Claim(int slot, std::stop_token stop) {
  std::unique_lock lock(Mutex_);
  Slots_[static_cast<std::size_t>(slot)].Active = false;
  std::optional<TByteRange> range;
  const auto settled = [&] {
    if (Solo_ >= 0) return true;
    range = TakeLocked(slot);
    if (range) return true;
    return std::none_of(Slots_.begin(), Slots_.end(), [](const TSlot& s) { return s.Active; });
  };
  Changed_.wait(lock, stop, settled);
  if (range && stop.stop_requested()) {
    Pool_.Add(range->Begin, range->End);
    Slots_[static_cast<std::size_t>(slot)] = {};
    return std::nullopt;
  }
  return range;
}

std::vector<TByteRange> TSegmentPlan::Take(int slot, std::int64_t offset, std::int64_t size) {
  const std::lock_guard lock(Mutex_);
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  own.Fetched += size;
  std::vector<TByteRange> pieces;
  if (slot == Solo_) {
    pieces = Pool_.Within(offset, offset + size);
    for (const TByteRange& piece : pieces) Pool_.Remove(piece.Begin, piece.End);
  } else {
    const std::int64_t begin = std::max(offset, own.Next);
    const std::int64_t end = std::min(offset + size, own.End);
    if (begin < end) pieces.push_back({begin, end});
    // A request that skipped bytes of its range leaves them to others.
    if (own.Next < std::min(begin, own.End)) Pool_.Add(own.Next, std::min(begin, own.End));
    own.Next = std::max(own.Next, std::min(end, own.End));
  }
  for (const TByteRange& piece : pieces) own.InFlight.Add(piece.Begin, piece.End);
  return pieces;
}

void TSegmentPlan::Written(int slot, TByteRange piece) {
  const std::lock_guard lock(Mutex_);
  Slots_[static_cast<std::size_t>(slot)].InFlight.Remove(piece.Begin, piece.End);
}

void TSegmentPlan::Release(int slot) {
  {
    const std::lock_guard lock(Mutex_);
    TSlot& own = Slots_[static_cast<std::size_t>(slot)];
    if (own.Active) {
      Pool_.Add(own.Next, own.End);
      for (const TByteRange& range : own.InFlight.Items()) Pool_.Add(range.Begin, range.End);
    }
    own = {};
    if (Solo_ < 0) AbsorbPool();
  }
  Changed_.notify_all();
}

int TSegmentPlan::GoSolo(int asking, int preferred) {
  {
    const std::lock_guard lock(Mutex_);
    if (Solo_ >= 0) return Solo_;
    TByteRanges missing = Pool_;
    for (const TSlot& each : Slots_) {
      if (each.Active) missing.Add(each.Next, each.End);
    }
    // The preferred request must still be ahead of every missing byte and run past the last.
    const TSlot& first = Slots_[static_cast<std::size_t>(preferred)];
    const bool covers = missing.Empty() || (first.Next <= missing.Items().front().Begin &&
                                            first.Asked >= missing.Items().back().End);
    Solo_ = first.Active && !first.Ending && covers ? preferred : asking;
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
  for (TSlot& slot : Slots_) {
    if (!slot.Active) continue;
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
  if (slot == Solo_) {
    own.Ending = Pool_.Empty() || Pool_.Items().back().End <= offset;
  } else {
    own.Ending = own.Next >= own.End || Lagging(own);
  }
  return own.Ending;
}

bool TSegmentPlan::Lagging(const TSlot& own) const {
  const TClock::time_point now = TClock::now();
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
  return counted > 0 && Pace(own, now) < others / counted / 2;
}

std::int64_t TSegmentPlan::Remaining() const {
  const std::lock_guard lock(Mutex_);
  std::int64_t remaining = Pool_.Total();
  for (const TSlot& slot : Slots_) {
    if (slot.Active) remaining += slot.End - slot.Next + slot.InFlight.Total();
  }
  return remaining;
}
