/*
 * Queues callables from any thread under a mutex and wakes the object's own thread through an
 * eventfd watched by a QSocketNotifier, whose activation runs them in posting order.
 */
#include "transfer/hand_over.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

THandOver::THandOver() : WakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  Notifier_ = new QSocketNotifier(WakeFd_, QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, &THandOver::RunPending);
}

THandOver::~THandOver() {
  delete Notifier_;
  ::close(WakeFd_);
}

void THandOver::Post(std::function<void()> change) {
  bool first = false;
  {
    std::lock_guard lock(Mutex_);
    // Only a post into an empty queue writes the descriptor; later posts ride on the same wake-up.
    first = Pending_.empty();
    Pending_.push_back(std::move(change));
  }
  if (first) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(WakeFd_, &one, sizeof one);
  }
}

void THandOver::RunPending() {
  std::uint64_t count = 0;
  // Clears the eventfd counter before draining, so a post made during the drain raises a fresh
  // wake-up.
  [[maybe_unused]] const ssize_t got = ::read(WakeFd_, &count, sizeof count);
  for (;;) {
    std::function<void()> change;
    {
      std::lock_guard lock(Mutex_);
      if (Pending_.empty()) return;
      change = std::move(Pending_.front());
      Pending_.pop_front();
    }
    // Runs outside the lock, so a change may Post again without deadlocking.
    change();
  }
}
