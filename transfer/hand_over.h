#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

// Carries the workers' control changes to the UI thread, in the order they were made. Posting
// takes a short lock and writes to an event descriptor; it never waits for the UI thread. No Qt
// object is created or touched on a worker's thread, so ThreadSanitizer sees every hand-over.
class THandOver : public QObject {
  Q_OBJECT

 public:
  // On the UI thread, which then runs the changes.
  THandOver();
  ~THandOver() override;
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;

  void Post(std::function<void()> change);

 private:
  void RunPending();

  int WakeFd_ = -1;
  QSocketNotifier* Notifier_ = nullptr;
  std::mutex Mutex_;
  std::deque<std::function<void()>> Pending_;
};
