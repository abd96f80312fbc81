#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

// Holds the connections of every download that shares it to a number of bytes a second, all
// together: each takes its bytes before it writes them, and waits as long as they run ahead of
// the rate. The bytes of the first moment may come at once, up to a small burst; after that the
// average over any second is the rate. The rate may change while bytes wait: they are taken
// again at the new one at once. Any thread.
class TRateLimit {
 public:
  using TClock = std::chrono::steady_clock;

  // bytesPerSecond of 0 or less: no limit.
  explicit TRateLimit(std::int64_t bytesPerSecond);

  bool Limited() const { return Rate() > 0; }
  std::int64_t Rate() const { return Rate_.load(std::memory_order_relaxed); }
  void SetRate(std::int64_t bytesPerSecond);
  // The most bytes to take at once: a quarter of a second's worth, so that under a low limit
  // every connection's bytes flow every few seconds, never a whole read's block at a time.
  std::int64_t Turn() const;
  // Waits until the bytes may be written; false when stop came first.
  bool Take(std::int64_t bytes, std::stop_token stop);

 private:
  std::atomic<std::int64_t> Rate_;
  std::mutex Mutex_;
  std::condition_variable_any RateChanged_;
  // When the bytes taken so far are due at the rate: a connection waits until then.
  TClock::time_point Due_;
  bool Started_ = false;
  // Counts the changes of the rate: a wait begun under an earlier rate is over.
  std::uint64_t Changes_ = 0;
};
