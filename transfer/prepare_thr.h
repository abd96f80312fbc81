#pragma once

#include "transfer/run_thread.h"

class TMainForm;

// The resolve worker: checks the link's page, reads the file-information document and starts
// the download worker with the file's address. Every control change is posted to the UI thread.
class TPrepareThr : public TRunThread {
  Q_OBJECT

 public:
  using TRunThread::TRunThread;

 protected:
  void run() override;
};

// Hand-overs to the UI thread; posting never blocks the worker.
void PostStatus(TMainForm* form, const std::string& text);
// Ends the run: the window idle again, then the status text.
void PostFinish(TMainForm* form, const std::string& text);
