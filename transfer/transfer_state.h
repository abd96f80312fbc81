#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "transfer/hand_over.h"

// What a run needs from the window, taken on the UI thread when the run starts.
struct TRunInput {
  std::string LinkText;
  std::string LinkBaseUrl;
  std::string LinkKey;
  bool IsAudio = false;
};

// Coalesces progress hand-overs: a worker posts only when the UI thread has taken the last
// figures, so a fast transfer never floods the UI thread's queue.
class TProgressFeed {
 public:
  struct TFigures {
    std::int64_t Position = 0;
    std::int64_t Maximum = 0;
  };

  // Stores the newest figures; true when the caller must post a hand-over to take them.
  bool Publish(TFigures figures) {
    std::lock_guard lock(Mutex_);
    Latest_ = figures;
    const bool post = !Pending_;
    Pending_ = true;
    return post;
  }
  TFigures Take() {
    std::lock_guard lock(Mutex_);
    Pending_ = false;
    return Latest_;
  }

 private:
  std::mutex Mutex_;
  TFigures Latest_;
  bool Pending_ = false;
};

// The hook's view of the response being read; download worker's thread only.
struct TRequestState {
  bool HeadRead = false;
  int Code = 0;
  bool Chunked = false;
  int FirstError = 0;
};

// Transfer state of the window beyond the fields that every run shares.
struct TTransferState {
  // The progress position and maximum in bytes: the worker writes them, the timer reads them.
  std::atomic<std::int64_t> Position{0};
  std::atomic<std::int64_t> Maximum{100};
  // The client's announced length as the hook last saw it, for the timer.
  std::atomic<std::int64_t> DownloadSize{0};
  TProgressFeed Feed;
  // Lives on the UI thread with the window.
  THandOver HandOver;
  // Orders replacing and aborting the client, and starting the download worker, against closing.
  std::mutex ClientMutex;
  bool Closing = false;
  // A run is going; UI thread only.
  bool Busy = false;
  TRequestState Request;
  int FileError = 0;
  // Steady-clock nanoseconds at which the last body was complete in the file.
  std::atomic<std::int64_t> BodyCompletedNs{0};
};
