#pragma once

#include <QThread>

#include "transfer/run_end_mark.h"
#include "transfer/transfer_state.h"

class TMainForm;

// The resolve worker: checks the link's page, reads the file-information document and starts
// the download worker with the file's address. Every control change is posted to the UI thread.
class TPrepareThr : public QThread {
  Q_OBJECT

 public:
  TPrepareThr(TMainForm* form, TRunInput input) : Form_(form), Input_(std::move(input)) {}
  // Waits for the run to end: in the most derived class, so that a thread that starts late
  // still calls this class's run() and not the base class's event loop.
  ~TPrepareThr() override {
    wait();
    EndMark_.Acquire();
  }

 protected:
  void run() override;

 private:
  TMainForm* Form_;
  TRunInput Input_;
  TRunEndMark EndMark_;
};

// Hand-overs to the UI thread; posting never blocks the worker.
void PostStatus(TMainForm* form, const std::string& text);
// Ends the run: the window idle again, then the status text.
void PostFinish(TMainForm* form, const std::string& text);
