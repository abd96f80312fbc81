#include "transfer/rate_limit.h"

#include <algorithm>

namespace {
// How far the bytes may run ahead of the rate after an idle while: a read's worth, not a burst
// that would show on the figures.
constexpr std::chrono::milliseconds Burst{100};
}  // namespace

TRateLimit::TRateLimit(std::int64_t bytesPerSecond) : Rate_(bytesPerSecond) {}

void TRateLimit::SetRate(std::int64_t bytesPerSecond) {
  {
    const std::lock_guard lock(Mutex_);
    if (Rate_.exchange(bytesPerSecond) == bytesPerSecond) return;
    // The bytes taken at the old rate owe nothing at the new one.
    Started_ = false;
    ++Changes_;
  }
  RateChanged_.notify_all();
}

std::int64_t TRateLimit::Turn() const {
  constexpr std::int64_t Smallest = 1024;
  constexpr std::int64_t Largest = 65536;
  const std::int64_t rate = Rate();
  return rate <= 0 ? Largest : std::clamp(rate / 4, Smallest, Largest);
}

bool TRateLimit::Take(std::int64_t bytes, std::stop_token stop) {
  if (!Limited() || bytes <= 0) return !stop.stop_requested();
  std::unique_lock lock(Mutex_);
  for (;;) {
    const std::int64_t rate = Rate();
    if (rate <= 0) return !stop.stop_requested();
    const TClock::time_point now = TClock::now();
    // An idle connection earns no credit beyond the burst.
    if (!Started_ || Due_ < now - Burst) Due_ = now - (Started_ ? Burst : TClock::duration{});
    Started_ = true;
    const auto cost = std::chrono::duration_cast<TClock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
    const TClock::time_point start = Due_;
    Due_ += cost;
    // Each waits until its bytes' turn has begun; the next one's turn follows its bytes.
    if (start <= now) return !stop.stop_requested();
    const std::uint64_t changes = Changes_;
    const bool changed =
        RateChanged_.wait_until(lock, stop, start, [&] { return Changes_ != changes; });
    if (stop.stop_requested()) return false;
    if (!changed) return true;
  }
}
