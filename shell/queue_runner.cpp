/*
 * Runs the download queue's entries as TDownloadRun objects, at most MaxRunning_ at once, all
 * paced by one shared TRateLimit. Launch marks the entry started, builds the run's input and
 * connects the run's signals to handlers that re-emit them with the entry's id. Finish removes the
 * run and saves a paused run's kept file and figures in Paused_. It then hands the outcome to the
 * queue and counts it into Batch_, and GoOn starts the next waiting entries from a zero-delay
 * timer, emitting BatchEnded once nothing runs. Last_ keeps the most recently launched run alive
 * after it ends so its figures stay readable. Abort sets Halted_, which stops every later launch.
 */
#include "shell/queue_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "shell/download_queue.h"
#include "transfer/link_recognition.h"
#include "transfer/part_file.h"

namespace {
constexpr int MostRunning = 16;
}  // namespace

TQueueRunner::TQueueRunner(TDownloadQueue& queue, TSettings settings, QObject* parent)
    : QObject(parent),
      Queue_(queue),
      Settings_(std::move(settings)),
      Limit_(std::make_shared<TRateLimit>(Settings_.Run.RateLimit)) {}

TQueueRunner::~TQueueRunner() {
  // Last_ may still be in Running_, so it is skipped in the loop and deleted once afterwards.
  for (auto& [id, run] : std::exchange(Running_, {})) {
    if (run != Last_) delete run;
  }
  delete std::exchange(Last_, nullptr);
}

std::vector<std::uint64_t> TQueueRunner::RunningIds() const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, run] : Running_) ids.push_back(id);
  return ids;
}

TDownloadRun* TQueueRunner::RunOf(std::uint64_t id) const {
  const auto found = std::find_if(Running_.begin(), Running_.end(),
                                  [id](const auto& running) { return running.first == id; });
  return found == Running_.end() ? nullptr : found->second;
}

void TQueueRunner::SetMaxRunning(int count) {
  // Clamped to 1 through MostRunning: 0 becomes 1 and 40 becomes 16. Raising the count while busy
  // fills the new places at once.
  MaxRunning_ = std::clamp(count, 1, MostRunning);
  if (Busy()) StartQueue();
}

void TQueueRunner::Start(int index) {
  if (Halted_ || index < 0 || index >= Queue_.Count()) return;
  // The entry is copied, so it stays valid while Launch changes the queue's entry.
  const TDownloadQueue::TEntry entry = Queue_.Entries().at(index);
  // Only a waiting or paused entry that is not already running is launched.
  if (Running(entry.Id) ||
      (entry.State != TDownloadQueue::qsWaiting && entry.State != TDownloadQueue::qsPaused)) {
    return;
  }
  Launch(entry);
}

void TQueueRunner::Launch(const TDownloadQueue::TEntry& entry) {
  const std::uint64_t id = entry.Id;
  // A finished Last_ has been kept alive only for its figures and is released now. A Last_ that is
  // still running stays in Running_, and Finish deletes it, since by then it is no longer Last_.
  if (Last_ != nullptr && !Running(LastId_)) {
    disconnect(Last_, nullptr, this, nullptr);
    Last_->deleteLater();
  }
  // The resumed run takes over the kept file, so the paused record goes.
  Paused_.erase(id);
  Queue_.Start(Queue_.IndexOf(id));
  const TLinkParts parts = RecogniseLink(entry.Link.toStdString(), Settings_.ServiceDomain);
  TRunInput input = RunInputFor(entry.Link.toStdString(), parts, Settings_);
  input.Settings.SharedLimit = Limit_;
  // A link restored from an earlier session goes where it was queued for; a file saved under a
  // path of its own needs no folder.
  if (Settings_.OutputPath.empty() && parts.Recognised()) QDir().mkpath(entry.Folder);
  input.DownloadFolder = entry.Folder.toStdString();
  auto* run = new TDownloadRun(std::move(input), this);
  Running_.emplace_back(id, run);
  Last_ = run;
  LastId_ = id;
  // RunStarting is emitted before any of the run's own signals can arrive.
  emit RunStarting(entry.Link, id);
  if (!parts.Recognised()) {
    // A queued text that is no link (a damaged list) fails by itself.
    QTimer::singleShot(0, run, [this, id, run] { Finish(id, run, {TOutcomeKind::okNotALink}); });
    return;
  }
  // Texts are made here, on the front end's thread, in the language shown.
  connect(run, &TDownloadRun::StatusChanged, this, [this, id](const TRunStatus& status) {
    if (!status.FileName.empty()) emit FileNamed(QString::fromStdString(status.FileName), id);
    emit StatusChanged(StatusText(status), id);
  });
  connect(run, &TDownloadRun::BodyCompleted, this, [this, id] { emit BodyCompleted(id); });
  connect(run, &TDownloadRun::Finished, this,
          [this, id, run](const TRunOutcome& outcome) { Finish(id, run, outcome); });
  run->Start();
}

void TQueueRunner::StartQueue() {
  // Stops when halted, when every place is taken or when no entry waits.
  while (!Halted_ && static_cast<int>(Running_.size()) < MaxRunning_) {
    const int next = Queue_.NextWaiting();
    if (next < 0) return;
    Start(next);
  }
}

std::uint64_t TQueueRunner::StartLink(const QString& link, const QString& folder) {
  const QVector<TDownloadQueue::TEntry>& entries = Queue_.Entries();
  const auto ofLink = [&link](TDownloadQueue::TState state) {
    return [&link, state](const auto& entry) { return entry.State == state && entry.Link == link; };
  };
  // A link that is already downloading or paused is not queued again. A paused one is resumed, a
  // running one is left alone, and its id is returned either way.
  for (const TDownloadQueue::TState state :
       {TDownloadQueue::qsDownloading, TDownloadQueue::qsPaused}) {
    const auto found = std::find_if(entries.begin(), entries.end(), ofLink(state));
    if (found == entries.end()) continue;
    const std::uint64_t id = found->Id;
    Start(static_cast<int>(found - entries.begin()));
    return id;
  }
  // Idleness is read before Add, because the added entry changes what the queue holds.
  const bool idle = !Busy();
  Queue_.Add(link, folder, idle);
  const auto waiting =
      std::find_if(entries.begin(), entries.end(), ofLink(TDownloadQueue::qsWaiting));
  // 0 when no waiting entry holds the link after Add.
  if (waiting == entries.end()) return 0;
  const std::uint64_t id = waiting->Id;
  // Started first, the link is the one the user asked for; the queue fills the other places.
  if (idle) Start(static_cast<int>(waiting - entries.begin()));
  StartQueue();
  return id;
}

std::uint64_t TQueueRunner::ActiveId() const {
  // The chosen entry wins while it runs or is paused. Otherwise the first running entry is used,
  // then the first paused one, and 0 means none.
  if (Chosen_ != 0 && (Running(Chosen_) || Paused(Chosen_))) return Chosen_;
  if (!Running_.empty()) return Running_.front().first;
  return PausedId();
}

std::vector<std::uint64_t> TQueueRunner::CurrentIds() const {
  std::vector<std::uint64_t> ids = RunningIds();
  for (const auto& [id, kept] : Paused_) {
    // Paused_ can hold stale records, so Paused() filters them.
    if (Paused(id)) ids.push_back(id);
  }
  return ids;
}

void TQueueRunner::Cancel(std::uint64_t id) {
  // Id 0 stands for no entry and is ignored.
  if (id != 0) CancelCurrent(id);
}

void TQueueRunner::CancelCurrent(std::uint64_t id) {
  if (TDownloadRun* run = RunOf(id)) {
    // A running run reports its cancellation through Finished, which reaches Finish.
    run->Cancel();
  } else if (Paused(id)) {
    // No run holds the kept file any more: it goes under its own lock, so a file that another
    // writer took meanwhile stays with that writer.
    const TKept kept = Paused_.at(id);
    Paused_.erase(id);
    if (!kept.Name.empty()) TPartFile::DiscardKept(kept.Folder, kept.Name);
    const TRunOutcome cancelled{TOutcomeKind::okCancelled};
    const QString text = QString::fromStdString(OutcomeText(cancelled));
    emit RunEnded(cancelled, text, id);
    Queue_.Finish(Queue_.IndexOf(id), cancelled);
    Count(cancelled, text);
  }
}

void TQueueRunner::StopAll(const std::vector<std::uint64_t>& asked) {
  // Waiting entries are cleared first, so the ends that follow have nothing to start.
  Queue_.ClearWaiting();
  for (const std::uint64_t id : CurrentIds()) {
    // Entries the caller named are cancelled, and so is any entry with no kept bytes. Others keep
    // their partial files.
    if (std::find(asked.begin(), asked.end(), id) != asked.end() || KeptBytes(id) == 0)
      CancelCurrent(id);
  }
}

void TQueueRunner::Pause(std::uint64_t id) {
  // The run ends with okPaused, and Finish records it in Paused_.
  if (TDownloadRun* run = RunOf(id)) run->Pause();
}

void TQueueRunner::Resume(std::uint64_t id) {
  if (Paused(id)) Start(Queue_.IndexOf(id));
}

bool TQueueRunner::Paused(std::uint64_t id) const {
  // A record counts only while the entry is not running and the queue still shows it paused; after
  // a retry or a cancellation the record is stale.
  if (!Paused_.contains(id) || Running(id)) return false;
  const int index = Queue_.IndexOf(id);
  return index >= 0 && Queue_.Entries().at(index).State == TDownloadQueue::qsPaused;
}

std::uint64_t TQueueRunner::PausedId() const {
  for (const auto& [id, kept] : Paused_) {
    if (Paused(id)) return id;
  }
  return 0;
}

std::int64_t TQueueRunner::KeptBytes(std::uint64_t id) const {
  if (Paused(id)) {
    const TKept& kept = Paused_.at(id);
    return TPartFile::KeptBytes(kept.Folder, kept.Name);
  }
  const TDownloadRun* run = RunOf(id);
  if (run == nullptr) return 0;
  const TProgressSnapshot figures = run->Snapshot();
  // A run that continues earlier bytes holds a part file as large as its position.
  if (figures.Earlier > 0) return figures.Position;
  // Before the body a run holds a part only when it continues an earlier run's: a new file is
  // made at its first byte.
  return figures.Begun ? 0 : TPartFile::KeptBytes(run->Input().DownloadFolder, run->FileName());
}

std::int64_t TQueueRunner::KeptBytes(const std::vector<std::uint64_t>& ids) const {
  std::int64_t bytes = 0;
  for (const std::uint64_t id : ids) bytes += KeptBytes(id);
  return bytes;
}

void TQueueRunner::SetRateLimit(std::int64_t bytesPerSecond) {
  // Stored so that runs launched later carry the new limit; Limit_ changes the pace of the running
  // ones.
  Settings_.Run.RateLimit = bytesPerSecond;
  Limit_->SetRate(bytesPerSecond);
}

void TQueueRunner::Abort() {
  // Nothing clears Halted_, so no entry is ever launched again.
  Halted_ = true;
  for (const auto& [id, run] : Running_) run->Abort();
}

void TQueueRunner::Retry(int index) {
  Queue_.Retry(index);
  StartQueue();
}

TProgressSnapshot TQueueRunner::Snapshot() const {
  // Last_ may already have ended, and its figures are still returned.
  return Last_ ? Last_->Snapshot() : TProgressSnapshot{};
}

TProgressSnapshot TQueueRunner::Snapshot(std::uint64_t id) const {
  if (const TDownloadRun* run = RunOf(id)) return run->Snapshot();
  // Ending_ covers the moment when the run has left Running_ but RunEnded is still being handled.
  if (Ending_.second != nullptr && Ending_.first == id) return Ending_.second->Snapshot();
  if (Paused(id)) return Paused_.at(id).Figures;
  return Last_ && LastId_ == id ? Last_->Snapshot() : TProgressSnapshot{};
}

TProgressSnapshot TQueueRunner::RunningSnapshot() const {
  TProgressSnapshot all;
  // Total starts at 0 so that known sizes sum. It becomes -1 as soon as any begun run has no size,
  // and again at the end if no run has begun.
  all.Total = 0;
  double speed = 0;
  for (const auto& [id, run] : Running_) {
    const TProgressSnapshot figures = run->Snapshot();
    if (!figures.Begun) continue;
    all.Begun = true;
    all.Receiving = all.Receiving || figures.Receiving;
    all.Position += figures.Position;
    all.Earlier += figures.Earlier;
    all.Total = all.SizeKnown() && figures.SizeKnown() ? all.Total + figures.Total : -1;
    // Only runs with a measured try add to the speed.
    if (!figures.Timed() || figures.TrySeconds <= 0) continue;
    all.TryBytes += figures.TryBytes;
    speed += static_cast<double>(figures.TryBytes) / figures.TrySeconds;
  }
  // The seconds that give the summed speed over the summed bytes.
  all.TrySeconds = speed > 0 ? static_cast<double>(all.TryBytes) / speed : 0;
  if (!all.Begun) all.Total = -1;
  return all;
}

void TQueueRunner::Finish(std::uint64_t id, TDownloadRun* run, const TRunOutcome& outcome) {
  const QString text = QString::fromStdString(OutcomeText(outcome));
  const bool paused = outcome.Kind == TOutcomeKind::okPaused;
  // Its figures stay readable through the signal below, and while it waits paused.
  const TProgressSnapshot figures = run->Snapshot();
  // A paused run's folder, file name and figures are saved before the run goes, so KeptBytes,
  // Snapshot and CancelCurrent can still reach them.
  if (paused) Paused_[id] = {run->Input().DownloadFolder, run->FileName(), figures};
  // The run leaves Running_ before RunEnded, so handlers already see its place as free.
  std::erase_if(Running_, [id](const auto& running) { return running.first == id; });
  Ending_ = {id, run};
  emit RunEnded(outcome, text, id);
  Ending_ = {};
  // A file of no announced size has one once it is whole.
  if (outcome.Kind == TOutcomeKind::okSuccess && figures.Begun && !figures.SizeKnown())
    Queue_.SetProgress(Queue_.IndexOf(id), figures.Position, -1);
  Queue_.Finish(Queue_.IndexOf(id), outcome);
  // Last_ is not deleted here, so Snapshot() keeps working until the next Launch or the
  // destructor.
  if (run != Last_) {
    disconnect(run, nullptr, this, nullptr);
    run->deleteLater();
  }
  // A paused entry is no end of the batch: it goes on when the entry is resumed.
  if (paused) {
    GoOn();
    return;
  }
  Count(outcome, text);
}

void TQueueRunner::Count(const TRunOutcome& outcome, const QString& text) {
  // A cancellation counts as run but neither done nor failed.
  const bool success = outcome.Kind == TOutcomeKind::okSuccess;
  ++Batch_.Ran;
  Batch_.Done += success;
  Batch_.Failed += !success && outcome.Kind != TOutcomeKind::okCancelled;
  Batch_.Last = outcome;
  Batch_.LastText = text;
  GoOn();
}

void TQueueRunner::GoOn() {
  if (!Halted_ && Queue_.NextWaiting() >= 0 && static_cast<int>(Running_.size()) < MaxRunning_) {
    // Several ends in one pass of the event loop share one pending StartQueue.
    if (ContinuePending_) return;
    // Not from inside the ending run's own signal: the front end hears of the end first.
    ContinuePending_ = true;
    QTimer::singleShot(0, this, [this] {
      ContinuePending_ = false;
      StartQueue();
      // The batch ends here only if nothing could be started.
      if (!Busy() && Batch_.Ran > 0) emit BatchEnded(std::exchange(Batch_, {}));
    });
    return;
  }
  // With nothing to start, the batch ends once nothing is busy and no continuation is pending; the
  // exchange resets the counters for the next batch.
  if (!Busy() && !ContinuePending_ && Batch_.Ran > 0) emit BatchEnded(std::exchange(Batch_, {}));
}
