#pragma once

#include <atomic>

// Marks the end of a worker's run with a release that the waiting thread acquires after
// QThread::wait(): Qt's own wait is invisible to ThreadSanitizer, this hand-over is not.
class TRunEndMark {
 public:
  // Set on every way out of run().
  class TScope {
   public:
    explicit TScope(TRunEndMark& mark) : Mark_(mark) {}
    ~TScope() { Mark_.Ended_.store(true, std::memory_order_release); }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TRunEndMark& Mark_;
  };

  // Called after the thread has been waited for.
  void Acquire() const { (void)Ended_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> Ended_{false};
};
