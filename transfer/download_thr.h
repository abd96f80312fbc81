#pragma once

#include <QThread>

#include "transfer/run_end_mark.h"
#include "transfer/transfer_state.h"

class TMainForm;

// The download worker: requests the file (following one redirection), has the hook write the
// body into "<title>.mp3.part" and renames it when the whole body is there.
class TDownloadThr : public QThread {
  Q_OBJECT

 public:
  TDownloadThr(TMainForm* form, TRunInput input) : Form_(form), Input_(std::move(input)) {}
  // Waits for the run to end: in the most derived class, so that a thread that starts late
  // still calls this class's run() and not the base class's event loop.
  ~TDownloadThr() override {
    wait();
    EndMark_.Acquire();
  }

  // The output file's title: the link's last segment with "_" as blanks, else the key's.
  static std::string FileTitle(const TRunInput& input);

 protected:
  void run() override;

 private:
  TMainForm* Form_;
  TRunInput Input_;
  TRunEndMark EndMark_;
};
