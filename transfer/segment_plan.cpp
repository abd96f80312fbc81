#include "transfer/segment_plan.h"

#include <algorithm>

TSegmentPlan::TSegmentPlan(const std::vector<TByteRange>& missing, int slots,
                           std::int64_t minimumSplit)
    : Slots_(static_cast<std::size_t>(std::max(slots, 1))), MinimumSplit_(minimumSplit) {
  for (const TByteRange& range : missing) Pool_.Add(range.Begin, range.End);
}

void TSegmentPlan::Begin(TSlot& slot, TByteRange range, std::int64_t asked) {
  slot = {range.Begin, range.End, std::max(asked, range.End), true, TClock::now(), 0};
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
    range = TakeLocked(slot);
    if (range) return true;
    return std::none_of(Slots_.begin(), Slots_.end(), [](const TSlot& s) { return s.Active; });
  };
  Changed_.wait(lock, stop, settled);
  return range;
}

TSegmentPlan::TGrant TSegmentPlan::Take(int slot, std::int64_t size) {
  const std::lock_guard lock(Mutex_);
  TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  const TGrant grant{own.Next, std::max<std::int64_t>(0, std::min(size, own.End - own.Next))};
  own.Next += grant.Bytes;
  own.Fetched += grant.Bytes;
  return grant;
}

void TSegmentPlan::Release(int slot, std::int64_t from) {
  {
    const std::lock_guard lock(Mutex_);
    TSlot& own = Slots_[static_cast<std::size_t>(slot)];
    if (own.Active) Pool_.Add(std::max(from, std::int64_t{0}), own.End);
    own = {};
    AbsorbPool();
  }
  Changed_.notify_all();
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

bool TSegmentPlan::RangeOver(int slot) const {
  const std::lock_guard lock(Mutex_);
  const TSlot& own = Slots_[static_cast<std::size_t>(slot)];
  return own.Next >= own.End || Lagging(own);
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
    if (slot.Active) remaining += slot.End - slot.Next;
  }
  return remaining;
}
