#include "transfer/rate_limit.h"

#include <algorithm>

namespace {
// How far the bytes may run ahead of the rate after an idle while: a read's worth, not a burst
// that would show on the figures.
constexpr std::chrono::milliseconds Burst{100};
}  // namespace

TRateLimit::TRateLimit(std::int64_t bytesPerSecond) : Rate_(bytesPerSecond) {}

std::int64_t TRateLimit::Turn() const {
  constexpr std::int64_t Smallest = 1024;
  constexpr std::int64_t Largest = 65536;
  return Rate_ <= 0 ? Largest : std::clamp(Rate_ / 4, Smallest, Largest);
}

bool TRateLimit::Take(std::int64_t bytes, std::stop_token stop) {
  if (Rate_ <= 0 || bytes <= 0) return !stop.stop_requested();
  std::unique_lock lock(Mutex_);
  const TClock::time_point now = TClock::now();
  // An idle connection earns no credit beyond the burst.
  if (!Started_ || Due_ < now - Burst) Due_ = now - (Started_ ? Burst : TClock::duration{});
  Started_ = true;
  const auto cost = std::chrono::duration_cast<TClock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(Rate_)));
  const TClock::time_point start = Due_;
  Due_ += cost;
  // Each waits until its bytes' turn has begun; the next one's turn follows its bytes.
  if (start <= now) return !stop.stop_requested();
  return !Never_.wait_until(lock, stop, start, [] { return false; }) && !stop.stop_requested();
}
