#pragma once

#include <QThread>
#include <string>

#include "transfer/run_end_mark.h"

class TDownloadRun;

// The resolve worker: checks the link's page, reads the file-information document and starts
// the download worker with the file's address.
class TPrepareThr : public QThread {
  Q_OBJECT

 public:
  explicit TPrepareThr(TDownloadRun& run) : Run_(run) {}
  // Waits for the run to end: in the most derived class, so that a thread that starts late
  // still calls this class's run() and not the base class's event loop.
  ~TPrepareThr() override { Join(); }

  // Waits for the current run to end, also as ThreadSanitizer sees it; before a restart too.
  void Join() {
    wait();
    EndMark_.Acquire();
  }

  // The file's direct address from the service's file-information document; throws the XML
  // reader's error.
  std::string FetchFileId(const std::string& linkBaseUrl, const std::string& linkKey);

 protected:
  void run() override;

 private:
  void Resolve();

  TDownloadRun& Run_;
  TRunEndMark EndMark_;
};
