#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/settings.h"
#include "transfer/download_run.h"
#include "transfer/run_outcome.h"

class TDownloadQueue;

// The downloads of a queue since it last ran empty, told when nothing more waits.
struct TQueueBatch {
  int Ran = 0;
  int Done = 0;
  int Failed = 0;
  // The last run's end and its status text.
  TRunOutcome Last;
  QString LastText;
};

// Drives a queue for a front end: one run at a time, the next waiting entry when one ends. It
// is the only place that talks to a run; the front end hears of it through signals carrying
// values and pulls the figures on its own timers.
class TQueueRunner : public QObject {
  Q_OBJECT

 public:
  TQueueRunner(TDownloadQueue& queue, TSettings settings, QObject* parent = nullptr);
  // A running download is stopped and its unfinished file dealt with before this returns.
  ~TQueueRunner() override;
  TQueueRunner(const TQueueRunner&) = delete;
  TQueueRunner& operator=(const TQueueRunner&) = delete;

  TDownloadQueue& Queue() const { return Queue_; }
  // A run is going, from its start to its end.
  bool Busy() const { return Busy_; }
  // The next waiting entry starts on the next turn of the event loop.
  bool ContinuePending() const { return ContinuePending_; }
  // The current or last run; null before the first.
  TDownloadRun* Run() const { return Run_; }
  // The entry that a pause or a cancel acts on: the one being downloaded, else the one paused in
  // this session; 0 when none.
  std::uint64_t ActiveId() const;

  // Starts the waiting entry at index; nothing while busy.
  void Start(int index);
  // Starts the next waiting entry when idle.
  void StartQueue();
  // Stops the entry's run, or ends the paused entry and removes the file it kept; the queue goes
  // on. Nothing when the entry is no longer the active one: the user's command was for it alone.
  void Cancel(std::uint64_t id);
  // Empties the waiting entries and cancels the active one when it is the entry named (0: none
  // was active). Another entry that became active meanwhile is cancelled only when that throws
  // away no bytes an earlier run kept, which the user was never asked about.
  void StopAll(std::uint64_t id);
  // Ends the entry's run as paused: its bytes stay, and the queue holds until the entry is
  // resumed or cancelled. Nothing when the entry's run is not going.
  void Pause(std::uint64_t id);
  // A new run of the paused entry's link, which continues the kept bytes.
  void Resume();
  // An entry paused in this session waits to be resumed or cancelled (no run is going).
  bool Paused() const;
  // That entry's id; 0 when none.
  std::uint64_t PausedId() const { return Paused() ? PausedId_ : 0; }
  // The bytes of the file that a Cancel now would throw away although an earlier run kept them:
  // those the paused entry's identity records, or the current run's when it continued an earlier
  // run's file; 0 when none. A sparse file's holes are no bytes.
  std::int64_t KeptBytes() const;
  // Runs started from now on take this limit (bytes a second; 0: none).
  void SetRateLimit(std::int64_t bytesPerSecond) { Settings_.Run.RateLimit = bytesPerSecond; }
  // Stops the current run as closing the window does, and starts nothing after it.
  void Abort();
  // A failed or cancelled entry waits again, and the queue starts when idle.
  void Retry(int index);

  // The current or last run's latest figures; nothing begun before the first run.
  TProgressSnapshot Snapshot() const;

 signals:
  // A run begins for the entry's link; the entry is being downloaded from now on.
  void RunStarting(const QString& link);
  void StatusChanged(const QString& text);
  // The name of the file being downloaded, once the run knows it.
  void FileNamed(const QString& name);
  // The file's whole body has arrived.
  void BodyCompleted();
  // A run has ended, before its queue entry is finished: its end and its status text (empty
  // when aborted).
  void RunEnded(const TRunOutcome& outcome, const QString& text);
  // The queue has run empty after a run.
  void BatchEnded(const TQueueBatch& batch);

 private:
  void Finish(const TRunOutcome& outcome);
  // The active entry's end by the user, without a question.
  void CancelActive();

  TDownloadQueue& Queue_;
  TSettings Settings_;
  // A child: an ended run goes on a later turn of the event loop, after its last signal, so no
  // later run ever takes its address while a command for it may still come.
  TDownloadRun* Run_ = nullptr;
  bool Busy_ = false;
  bool ContinuePending_ = false;
  // StopAll while busy: the waiting entries go when the run ends.
  bool StopAll_ = false;
  // Abort: nothing starts any more.
  bool Halted_ = false;
  // The entry being downloaded; 0 when none.
  std::uint64_t CurrentId_ = 0;
  // The entry paused in this session, and the folder and name of the file its run kept.
  std::uint64_t PausedId_ = 0;
  std::string PausedFolder_;
  std::string PausedName_;
  TQueueBatch Batch_;
};
