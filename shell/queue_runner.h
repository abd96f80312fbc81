#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/download_queue.h"
#include "shell/settings.h"
#include "transfer/download_run.h"
#include "transfer/rate_limit.h"
#include "transfer/run_outcome.h"

// The downloads of a queue since it last ran empty, told when nothing more runs or waits.
struct TQueueBatch {
  int Ran = 0;
  int Done = 0;
  int Failed = 0;
  // The last run's end and its status text.
  TRunOutcome Last;
  QString LastText;
};

// Drives a queue for a front end, without widgets: up to MaxRunning entries run together, each
// with its own run, and the next waiting entry starts when a place is free; an entry paused in
// this session holds no place. Every command names an entry id. It is the only place that talks
// to a run; the front end hears of it through signals carrying values (the entry's id last) and
// pulls the figures on its own timers. One speed limit, whose rate may change, is shared by
// every run.
class TQueueRunner : public QObject {
  Q_OBJECT

 public:
  TQueueRunner(TDownloadQueue& queue, TSettings settings, QObject* parent = nullptr);
  // The running downloads are stopped and their unfinished files dealt with before this returns.
  ~TQueueRunner() override;
  TQueueRunner(const TQueueRunner&) = delete;
  TQueueRunner& operator=(const TQueueRunner&) = delete;

  TDownloadQueue& Queue() const { return Queue_; }
  // A run is going.
  bool Busy() const { return !Running_.empty(); }
  bool Running(std::uint64_t id) const { return RunOf(id) != nullptr; }
  // The running entries, in the order they started.
  std::vector<std::uint64_t> RunningIds() const;
  // Waiting entries start on the next turn of the event loop.
  bool ContinuePending() const { return ContinuePending_; }
  // The last run started; null before the first. It stays after its end until another starts.
  TDownloadRun* Run() const { return Last_; }
  // The entry's run while it goes, null otherwise.
  TDownloadRun* RunOf(std::uint64_t id) const;

  // How many entries the queue runs together (1 to 16); a larger number starts waiting entries
  // at once, a smaller one lets the running ones finish.
  int MaxRunning() const { return MaxRunning_; }
  void SetMaxRunning(int count);

  // The entry that a pause or a cancel acts on: the one chosen while it runs or waits paused,
  // else the first running, else the first paused in this session; 0 when none.
  std::uint64_t ActiveId() const;
  void Choose(std::uint64_t id) { Chosen_ = id; }
  // The running entries and those paused in this session.
  std::vector<std::uint64_t> CurrentIds() const;

  // Starts the waiting or paused entry at index at once, whatever MaxRunning says: the user
  // asked for it.
  void Start(int index);
  // Starts waiting entries while places are free.
  void StartQueue();
  // The user's link: a paused entry of it resumes and a running one goes on, at once; else it
  // is queued, starting at once when nothing runs, else when a place is free; the waiting
  // entries take the places left. Returns its entry's id.
  std::uint64_t StartLink(const QString& link, const QString& folder);
  // Stops the entry's run, or ends the paused entry and removes the file it kept; the queue goes
  // on. Nothing when the entry is neither running nor paused: the command was for it alone.
  void Cancel(std::uint64_t id);
  // Empties the waiting entries and cancels the entries asked about (those current when the user
  // was asked). Another entry that became current meanwhile is cancelled only when that throws
  // away no bytes an earlier run kept, which the user was never asked about.
  void StopAll(const std::vector<std::uint64_t>& asked);
  // Ends the entry's run as paused: its bytes stay, and the entry waits until it is resumed or
  // cancelled, holding no place. Nothing when the entry's run is not going.
  void Pause(std::uint64_t id);
  // A new run of the entry paused in this session, which continues the kept bytes, at once.
  void Resume(std::uint64_t id);
  // The entry was paused in this session and waits to be resumed or cancelled.
  bool Paused(std::uint64_t id) const;
  // The first entry paused in this session; 0 when none.
  std::uint64_t PausedId() const;
  // The bytes of the entry's file that a Cancel now would throw away although an earlier run
  // kept them: those the paused entry's identity records, or the current run's when it continued
  // an earlier run's file; 0 when none. A sparse file's holes are no bytes.
  std::int64_t KeptBytes(std::uint64_t id) const;
  // The same over the entries named.
  std::int64_t KeptBytes(const std::vector<std::uint64_t>& ids) const;
  // Every run, those going too, holds to this limit from now on (bytes a second; 0: none).
  void SetRateLimit(std::int64_t bytesPerSecond);
  // Stops the running downloads as closing the window does, and starts nothing after them.
  void Abort();
  // A failed or cancelled entry waits again, and the queue starts when places are free.
  void Retry(int index);

  // The last run's latest figures; nothing begun before the first run.
  TProgressSnapshot Snapshot() const;
  // The entry's run's latest figures, also during its end and while the entry waits paused;
  // nothing begun when it has none.
  TProgressSnapshot Snapshot(std::uint64_t id) const;
  // The running downloads' figures added up: their bytes, their total (unknown while one of
  // them announced none) and their speeds. Those whose body has not begun count for nothing.
  TProgressSnapshot RunningSnapshot() const;

 signals:
  // A run begins for the entry's link; the entry is being downloaded from now on.
  void RunStarting(const QString& link, std::uint64_t id);
  void StatusChanged(const QString& text, std::uint64_t id);
  // The name of the file being downloaded, once the run knows it.
  void FileNamed(const QString& name, std::uint64_t id);
  // The file's whole body has arrived.
  void BodyCompleted(std::uint64_t id);
  // A run has ended, before its queue entry is finished: its end and its status text (empty
  // when aborted).
  void RunEnded(const TRunOutcome& outcome, const QString& text, std::uint64_t id);
  // Nothing runs and nothing more waits after a run.
  void BatchEnded(const TQueueBatch& batch);

 private:
  // The folder and the name of the file that a paused entry's run kept, and its figures then.
  struct TKept {
    std::string Folder;
    std::string Name;
    TProgressSnapshot Figures;
  };

  void Launch(const TDownloadQueue::TEntry& entry);
  void Finish(std::uint64_t id, TDownloadRun* run, const TRunOutcome& outcome);
  // Counts the end in the batch and goes on with the queue.
  void Count(const TRunOutcome& outcome, const QString& text);
  // Starts what waits on a later turn, or tells the batch's end once nothing runs.
  void GoOn();
  void CancelCurrent(std::uint64_t id);

  TDownloadQueue& Queue_;
  TSettings Settings_;
  std::shared_ptr<TRateLimit> Limit_;
  int MaxRunning_ = 1;
  // Each a child: an ended run goes on a later turn of the event loop, after its last signal, so
  // no later run ever takes its address while a command for it may still come.
  std::vector<std::pair<std::uint64_t, TDownloadRun*>> Running_;
  // The run whose end is being told.
  std::pair<std::uint64_t, TDownloadRun*> Ending_{0, nullptr};
  TDownloadRun* Last_ = nullptr;
  std::uint64_t LastId_ = 0;
  bool ContinuePending_ = false;
  // Abort: nothing starts any more.
  bool Halted_ = false;
  std::uint64_t Chosen_ = 0;
  // The entries paused in this session, by id.
  std::map<std::uint64_t, TKept> Paused_;
  TQueueBatch Batch_;
};
