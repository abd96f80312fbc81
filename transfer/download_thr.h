#pragma once

#include "transfer/run_thread.h"

class TMainForm;

// The download worker: requests the file (following one redirection), has the hook write the
// body into "<title>.mp3.part" and renames it when the whole body is there.
class TDownloadThr : public TRunThread {
  Q_OBJECT

 public:
  using TRunThread::TRunThread;

  // The output file's title: the link's last segment with "_" as blanks, else the key's.
  static std::string FileTitle(const TRunInput& input);

 protected:
  void run() override;
};
