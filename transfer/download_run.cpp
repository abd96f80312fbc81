#include "transfer/download_run.h"

#include <QThread>
#include <algorithm>
#include <functional>

namespace {

// Hands a try's events to the run's thread, numbered with the try; posting never blocks.
class THandedOverStatus final : public TStatusSink {
 public:
  THandedOverStatus(THandOver& handOver, std::function<void(const TRunStatus&)> onStatus,
                    std::function<void()> onBodyCompleted, int tryNumber, int tries)
      : HandOver_(handOver),
        OnStatus_(std::move(onStatus)),
        OnBodyCompleted_(std::move(onBodyCompleted)),
        Try_(tryNumber),
        Tries_(tries) {}

  void Status(const TRunStatus& status) override {
    TRunStatus numbered = status;
    numbered.Try = Try_;
    numbered.Tries = Tries_;
    HandOver_.Post([onStatus = OnStatus_, numbered] { onStatus(numbered); });
  }
  void BodyCompleted() override { HandOver_.Post(OnBodyCompleted_); }

 private:
  THandOver& HandOver_;
  const std::function<void(const TRunStatus&)> OnStatus_;
  const std::function<void()> OnBodyCompleted_;
  const int Try_;
  const int Tries_;
};

}  // namespace

TDownloadRun::TDownloadRun(TRunInput input, QObject* parent)
    : QObject(parent), Input_(std::move(input)) {
  RetryTimer_.setSingleShot(true);
  connect(&RetryTimer_, &QTimer::timeout, this, &TDownloadRun::StartTry);
}

TDownloadRun::~TDownloadRun() {
  Abort();
  if (Try_.joinable()) Try_.join();
  // Stopped from outside: what arrived of a file of announced size stays for the next run.
  Part_.File.Keep();
}

void TDownloadRun::Start() { StartTry(); }

void TDownloadRun::Abort() {
  Aborting_ = true;
  Try_.request_stop();
  // Between two tries no try is left to tell the end. The timer belongs to the run's thread.
  if (thread() == QThread::currentThread() && RetryTimer_.isActive()) {
    RetryTimer_.stop();
    HandOver_.Post([this] { TryEnded({TOutcomeKind::okAborted}); });
  }
}

void TDownloadRun::Cancel() {
  Cancelled_ = true;
  Abort();
}

void TDownloadRun::Pause() {
  Paused_ = true;
  Abort();
}

void TDownloadRun::StartTry() {
  if (Try_.joinable()) Try_.join();
  TryStatus_ = std::make_unique<THandedOverStatus>(
      HandOver_,
      [this](const TRunStatus& status) {
        if (!status.FileName.empty()) FileName_ = status.FileName;
        emit StatusChanged(status);
      },
      [this] { emit BodyCompleted(); }, Retries_ + 1,
      Input_.Settings.RetryForever ? 0
                                   : static_cast<int>(Input_.Settings.RetryDelaysMs.size()) + 1);
  Try_ = std::jthread([this](std::stop_token stop) {
    const TRunOutcome outcome = RunTry(Input_, Part_, Progress_, *TryStatus_, std::move(stop));
    HandOver_.Post([this, outcome] { TryEnded(outcome); });
  });
  if (Aborting_) Try_.request_stop();
}

void TDownloadRun::TryEnded(const TRunOutcome& outcome) {
  // The try has told its end and only needs to return; then the file is the run's.
  if (Try_.joinable()) Try_.join();
  const std::vector<int>& delays = Input_.Settings.RetryDelaysMs;
  const bool endless = Input_.Settings.RetryForever && !delays.empty();
  // Bytes that went into a stream cannot be taken back: no try repeats them.
  const bool streamed = Part_.File.IsStream() && Progress_.Snapshot().Begun;
  if (OutcomeMayPass(outcome) && !Aborting_ && !streamed &&
      (endless || Retries_ < static_cast<int>(delays.size()))) {
    const int delay = delays[std::min(static_cast<std::size_t>(Retries_), delays.size() - 1)];
    ++Retries_;
    TRunStatus wait{TRunStatus::rsRetryWait};
    wait.Failed = outcome;
    wait.Retry = Retries_;
    wait.Retries = endless ? 0 : static_cast<int>(delays.size());
    wait.DelayMs = delay;
    // Started before it is told, so that a Cancel from the status's receiver stops it.
    RetryTimer_.start(delay);
    emit StatusChanged(wait);
    return;
  }
  // The name is the file's now, or free again.
  Part_.Reserved.Release();
  // A file renamed whole is a success, however late Cancel came.
  if (Cancelled_ && outcome.Kind != TOutcomeKind::okSuccess) {
    // Cancel is the one end that throws the unfinished file away, also one kept by an earlier
    // try or run that this one continued, but only one this run holds.
    Part_.File.Discard();
    emit Finished({TOutcomeKind::okCancelled});
    return;
  }
  Part_.File.Keep();
  const bool paused = Paused_ && !Cancelled_ && outcome.Kind == TOutcomeKind::okAborted;
  emit Finished(paused ? TRunOutcome{TOutcomeKind::okPaused} : outcome);
}
