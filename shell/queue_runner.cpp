#include "shell/queue_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <utility>

#include "shell/download_queue.h"
#include "transfer/link_recognition.h"
#include "transfer/part_file.h"

TQueueRunner::TQueueRunner(TDownloadQueue& queue, TSettings settings, QObject* parent)
    : QObject(parent), Queue_(queue), Settings_(std::move(settings)) {}

TQueueRunner::~TQueueRunner() { delete std::exchange(Run_, nullptr); }

void TQueueRunner::Start(int index) {
  if (Busy_ || index < 0 || index >= Queue_.Count()) return;
  const TDownloadQueue::TEntry entry = Queue_.Entries().at(index);
  if (Run_ != nullptr) {
    disconnect(Run_, nullptr, this, nullptr);
    std::exchange(Run_, nullptr)->deleteLater();
  }
  Busy_ = true;
  CurrentId_ = entry.Id;
  if (entry.Id == PausedId_) PausedId_ = 0;
  emit RunStarting(entry.Link);
  Queue_.Start(index);
  const TLinkParts parts = RecogniseLink(entry.Link.toStdString(), Settings_.ServiceDomain);
  if (!parts.Recognised()) {
    // A queued text that is no link (a damaged list) fails by itself.
    QTimer::singleShot(0, this, [this] { Finish({TOutcomeKind::okNotALink}); });
    return;
  }
  TRunInput input = RunInputFor(entry.Link.toStdString(), parts, Settings_);
  // A link restored from an earlier session goes where it was queued for; a file saved under a
  // path of its own needs no folder.
  if (Settings_.OutputPath.empty()) QDir().mkpath(entry.Folder);
  input.DownloadFolder = entry.Folder.toStdString();
  Run_ = new TDownloadRun(std::move(input), this);
  // Texts are made here, on the front end's thread, in the language shown.
  connect(Run_, &TDownloadRun::StatusChanged, this, [this](const TRunStatus& status) {
    if (!status.FileName.empty()) emit FileNamed(QString::fromStdString(status.FileName));
    emit StatusChanged(StatusText(status));
  });
  connect(Run_, &TDownloadRun::BodyCompleted, this, &TQueueRunner::BodyCompleted);
  connect(Run_, &TDownloadRun::Finished, this, &TQueueRunner::Finish);
  Run_->Start();
}

void TQueueRunner::StartQueue() {
  if (Busy_ || Halted_) return;
  Start(Queue_.NextWaiting());
}

std::uint64_t TQueueRunner::ActiveId() const { return Busy_ ? CurrentId_ : PausedId(); }

void TQueueRunner::Cancel(std::uint64_t id) {
  if (id != 0 && id == ActiveId()) CancelActive();
}

void TQueueRunner::CancelActive() {
  if (Busy_ && Run_) {
    Run_->Cancel();
  } else if (Paused()) {
    // No run holds the kept file any more: it goes under its own lock, so a file that another
    // writer took meanwhile stays with that writer.
    if (!PausedName_.empty()) TPartFile::DiscardKept(PausedFolder_, PausedName_);
    CurrentId_ = std::exchange(PausedId_, 0);
    Finish({TOutcomeKind::okCancelled});
  }
}

void TQueueRunner::StopAll(std::uint64_t id) {
  const std::uint64_t active = ActiveId();
  StopAll_ = active != 0 && (active == id || KeptBytes() == 0);
  if (StopAll_) {
    CancelActive();
  } else {
    Queue_.ClearWaiting();
  }
}

void TQueueRunner::Pause(std::uint64_t id) {
  if (Busy_ && Run_ && id == CurrentId_) Run_->Pause();
}

void TQueueRunner::Resume() {
  if (!Busy_ && !Halted_ && Paused()) Start(Queue_.IndexOf(PausedId_));
}

bool TQueueRunner::Paused() const {
  const int index = PausedId_ == 0 ? -1 : Queue_.IndexOf(PausedId_);
  return !Busy_ && index >= 0 && Queue_.Entries().at(index).State == TDownloadQueue::qsPaused;
}

std::int64_t TQueueRunner::KeptBytes() const {
  if (Paused()) return TPartFile::KeptBytes(PausedFolder_, PausedName_);
  if (!Busy_ || !Run_) return 0;
  const TProgressSnapshot figures = Run_->Snapshot();
  if (figures.Earlier > 0) return figures.Position;
  // Before the body a run holds a part only when it continues an earlier run's: a new file is
  // made at its first byte.
  return figures.Begun ? 0 : TPartFile::KeptBytes(Run_->Input().DownloadFolder, Run_->FileName());
}

void TQueueRunner::Abort() {
  Halted_ = true;
  if (Busy_ && Run_) Run_->Abort();
}

void TQueueRunner::Retry(int index) {
  Queue_.Retry(index);
  StartQueue();
}

TProgressSnapshot TQueueRunner::Snapshot() const {
  return Run_ ? Run_->Snapshot() : TProgressSnapshot{};
}

void TQueueRunner::Finish(const TRunOutcome& outcome) {
  const QString text = QString::fromStdString(OutcomeText(outcome));
  Busy_ = false;
  const std::uint64_t id = std::exchange(CurrentId_, 0);
  const bool paused = outcome.Kind == TOutcomeKind::okPaused;
  if (paused) {
    PausedId_ = id;
    PausedFolder_ = Run_->Input().DownloadFolder;
    PausedName_ = Run_->FileName();
  }
  emit RunEnded(outcome, text);
  // A file of no announced size has one once it is whole.
  const TProgressSnapshot figures = Snapshot();
  if (outcome.Kind == TOutcomeKind::okSuccess && figures.Begun && !figures.SizeKnown())
    Queue_.SetProgress(Queue_.IndexOf(id), figures.Position, -1);
  Queue_.Finish(Queue_.IndexOf(id), outcome);
  // The queue holds, and its batch goes on when the entry is resumed.
  if (paused) return;
  const bool success = outcome.Kind == TOutcomeKind::okSuccess;
  ++Batch_.Ran;
  Batch_.Done += success;
  Batch_.Failed += !success && outcome.Kind != TOutcomeKind::okCancelled;
  Batch_.Last = outcome;
  Batch_.LastText = text;
  if (std::exchange(StopAll_, false)) Queue_.ClearWaiting();
  if (!Halted_ && Queue_.NextWaiting() >= 0) {
    // Not from inside the ending run's own signal: starting the next one destroys that run.
    ContinuePending_ = true;
    QTimer::singleShot(0, this, [this] {
      ContinuePending_ = false;
      StartQueue();
    });
    return;
  }
  emit BatchEnded(std::exchange(Batch_, {}));
}
