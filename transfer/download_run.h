#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>

#include "transfer/hand_over.h"
#include "transfer/progress_counter.h"
#include "transfer/run_outcome.h"
#include "transfer/run_settings.h"
#include "transfer/run_status.h"
#include "transfer/run_try.h"

// One download, from the link's page to the renamed file. Each try is one RunTry on a thread of
// its own; between tries the run alone holds the input, the retry timer, the unfinished file
// and the progress counter. A try that fails for a reason that may pass is repeated after a
// wait, from the page on, continuing the file where it can. It knows no front end: it tells
// everything through its signals, which carry values and are emitted on the thread that
// created it, in the order the try made them.
class TDownloadRun : public QObject {
  Q_OBJECT

 public:
  explicit TDownloadRun(TRunInput input, QObject* parent = nullptr);
  // Stops and joins the try; an unfinished file is dealt with before it returns.
  ~TDownloadRun() override;
  TDownloadRun(const TDownloadRun&) = delete;
  TDownloadRun& operator=(const TDownloadRun&) = delete;

  void Start();
  // On the run's thread: the transfer stops promptly and the run ends as Aborted.
  void Abort();
  // On the run's thread: stops the transfer or the wait for the next try at once; the run ends
  // as Cancelled and the unfinished file it holds is removed (a file committed already stays,
  // and the run ends as a success).
  void Cancel();

  // On the run's thread: as Abort, but the run ends as Paused; what arrived stays for a later
  // run of the same link, which asks only for the missing bytes.
  void Pause();

  const TRunInput& Input() const { return Input_; }
  // The name of the file the run downloads to, once a try has chosen it; empty before.
  const std::string& FileName() const { return FileName_; }

  // The file's figures, read by a front end at its own pace (any thread). After the run's end
  // they stay as the last body left them.
  TProgressSnapshot Snapshot() const { return Progress_.Snapshot(); }

 signals:
  void StatusChanged(const TRunStatus& status);
  // The file's whole body has arrived.
  void BodyCompleted();
  // The last signal of a run: how it ended (the front end makes the text with OutcomeText).
  void Finished(const TRunOutcome& outcome);

 private:
  void StartTry();
  void TryEnded(const TRunOutcome& outcome);

  const TRunInput Input_;
  THandOver HandOver_;
  bool Aborting_ = false;
  bool Cancelled_ = false;
  bool Paused_ = false;
  // The tries made so far after the first, and the wait for the next.
  int Retries_ = 0;
  QTimer RetryTimer_;
  TProgressCounter Progress_;
  std::string FileName_;
  // Locked from its first opening to the run's end: the try's while it runs, the run's between.
  THeldPart Part_;
  std::unique_ptr<TStatusSink> TryStatus_;
  // Declared last: destroyed first, stopping and joining the try.
  std::jthread Try_;
};
