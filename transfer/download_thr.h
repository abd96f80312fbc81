#pragma once

#include <QThread>

#include "transfer/run_end_mark.h"

class TDownloadRun;

// The download worker: requests the file (following one redirection), streams the body into
// "<title>.mp3.part" and renames it when the whole body is there.
class TDownloadThr : public QThread {
  Q_OBJECT

 public:
  explicit TDownloadThr(TDownloadRun& run) : Run_(run) {}
  // Waits for the run to end: in the most derived class, so that a thread that starts late
  // still calls this class's run() and not the base class's event loop.
  ~TDownloadThr() override { Join(); }

  // Waits for the current run to end, also as ThreadSanitizer sees it; before a restart too.
  void Join() {
    wait();
    EndMark_.Acquire();
  }

 protected:
  void run() override;

 private:
  void Download();

  TDownloadRun& Run_;
  TRunEndMark EndMark_;
};
