#include "transfer/download_run.h"

#include <QLocale>
#include <QThread>
#include <cstdlib>
#include <limits>
#include <thread>

#include "http/http_send.h"
#include "transfer/download_thr.h"
#include "transfer/prepare_thr.h"
#include "transfer/status_texts.h"

namespace {
// The page and the information document are small; an answer beyond this is not theirs.
constexpr std::size_t MaxDocumentBytes = std::size_t{4} << 20;
std::string DecimalSeparator() { return QLocale::system().decimalPoint().toStdString(); }

}  // namespace

kovaro::TProgressTexts ProgressTextsOf(const TRunProgress& progress) {
  return progress.SizeKnown
             ? kovaro::ProgressTexts(progress.Position, progress.Maximum, DecimalSeparator(),
                                     status_text::StatusString(status_text::MegabytesOf))
             : kovaro::ReceivedTexts(progress.Position, DecimalSeparator());
}

kovaro::TTimerTexts TimerTextsOf(const TTickFigures& figures) {
  return figures.SizeKnown
             ? kovaro::TimerTexts(figures.Position, figures.DownloadSize, figures.ElapsedSeconds,
                                  DecimalSeparator())
             : kovaro::SpeedTexts(figures.Position, figures.ElapsedSeconds, DecimalSeparator());
}

TDownloadRun::TDownloadRun(TRunInput input, QObject* parent)
    : QObject(parent),
      Input_(std::move(input)),
      Http_(std::make_unique<THTTPSend>()),
      DownloadThr_(std::make_unique<TDownloadThr>(*this)),
      PrepareThr_(std::make_unique<TPrepareThr>(*this)) {
  Http_->SetUserAgent(Input_.Settings.UserAgent);
  Http_->SetTimeout(Input_.Settings.TimeoutMs);
  Http_->SetMaxDocumentSize(MaxDocumentBytes);
  RetryTimer_.setSingleShot(true);
  connect(&RetryTimer_, &QTimer::timeout, this, &TDownloadRun::StartNextTry);
}

TDownloadRun::~TDownloadRun() {
  Abort();
  // The resolve worker first: once it has ended, no download worker can start.
  PrepareThr_.reset();
  DownloadThr_.reset();
  // Stopped from outside: what arrived of a file of announced size stays for the next run.
  Part_.Keep();
}

void TDownloadRun::Start() { PrepareThr_->start(); }

void TDownloadRun::Abort() {
  {
    std::lock_guard lock(Mutex_);
    Aborting_ = true;
    Http_->Abort();
  }
  // Between two tries no worker is left to tell the end. The timer belongs to the run's thread.
  if (thread() == QThread::currentThread() && RetryTimer_.isActive()) {
    RetryTimer_.stop();
    PostFinish({TOutcomeKind::okAborted});
  }
}

void TDownloadRun::Cancel() {
  Cancelled_ = true;
  Abort();
}

std::optional<TRunProgress> TDownloadRun::Progress() const {
  for (;;) {
    const std::uint64_t serial = BodySerial_;
    if (serial % 2 != 0) {
      std::this_thread::yield();
      continue;
    }
    const bool counted = Reads_ > 0;
    const TRunProgress progress{Position_, Maximum_, SizeKnown_};
    if (BodySerial_ != serial) continue;
    if (!counted) return std::nullopt;
    return progress;
  }
}

std::optional<TTickFigures> TDownloadRun::Tick() {
  for (;;) {
    const std::uint64_t serial = BodySerial_;
    if (serial % 2 != 0) {
      std::this_thread::yield();
      continue;
    }
    const bool receiving = Receiving_;
    const std::int64_t base = Base_;
    const std::int64_t received = Position_ - base;
    const std::int64_t downloadSize = DownloadSize_ - base;
    const bool sizeKnown = SizeKnown_;
    if (BodySerial_ != serial) continue;
    if (!receiving || received <= 0) return std::nullopt;
    ++ElapsedSeconds_;
    return TTickFigures{received, downloadSize, ElapsedSeconds_, sizeKnown};
  }
}

void TDownloadRun::PostStatus(const std::string& text) {
  QString shown = QString::fromStdString(text);
  if (const int tries = Try_; tries > 1) {
    shown += status_text::StatusText(status_text::TryOf)
                 .arg(tries)
                 .arg(Input_.Settings.RetryDelaysMs.size() + 1);
  }
  HandOver_.Post([this, shown] { emit StatusChanged(shown); });
}

void TDownloadRun::PostFinish(const TRunOutcome& outcome) {
  // The tick stops counting at once; the figures stay for the front end's last look.
  Receiving_ = false;
  HandOver_.Post([this, outcome] { TryEnded(outcome); });
}

void TDownloadRun::TryEnded(const TRunOutcome& outcome) {
  bool aborting = false;
  {
    std::lock_guard lock(Mutex_);
    aborting = Aborting_;
  }
  const QString text = QString::fromStdString(OutcomeText(outcome));
  const std::vector<int>& delays = Input_.Settings.RetryDelaysMs;
  if (OutcomeMayPass(outcome) && !aborting && Retries_ < static_cast<int>(delays.size())) {
    const int delay = delays[static_cast<std::size_t>(Retries_)];
    ++Retries_;
    emit StatusChanged(text + status_text::StatusText(status_text::RetryIn)
                                  .arg(Retries_)
                                  .arg(delays.size())
                                  .arg(QString::number(delay / 1000.0)));
    RetryTimer_.start(delay);
    return;
  }
  // The workers have told their end and only need to return; then the file is the run's.
  PrepareThr_->Join();
  DownloadThr_->Join();
  // A file renamed whole is a success, however late Cancel came.
  if (Cancelled_ && outcome.Kind != TOutcomeKind::okSuccess) {
    // Cancel is the one end that throws the unfinished file away, also one kept by an earlier
    // try or run that this one continued, but only one this run holds.
    Part_.Discard();
    const TRunOutcome cancelled{TOutcomeKind::okCancelled};
    emit Finished(cancelled, QString::fromStdString(OutcomeText(cancelled)));
    return;
  }
  Part_.Keep();
  emit Finished(outcome, text);
}

void TDownloadRun::StartNextTry() {
  // Both workers of the last try have told their end; let them finish returning.
  PrepareThr_->Join();
  DownloadThr_->Join();
  Try_ = Retries_ + 1;
  ElapsedSeconds_ = 0;
  PrepareThr_->start();
}

void TDownloadRun::PostBodyCompleted() {
  HandOver_.Post([this] { emit BodyCompleted(); });
}

bool TDownloadRun::StartDownload(std::string fileUrl) {
  std::lock_guard lock(Mutex_);
  if (Aborting_) return false;
  FileUrl_ = std::move(fileUrl);
  DownloadThr_->start();
  return true;
}

void TDownloadRun::BeginFileBody(bool counted, std::int64_t total, std::int64_t kept) {
  Counting_ = counted;
  if (!counted) return;
  ++BodySerial_;
  Reads_ = 0;
  SizeKnown_ = total >= 0;
  Maximum_ = total >= 0 ? total : 0;
  DownloadSize_ = total >= 0 ? total : 0;
  Base_ = kept;
  Position_ = kept;
  Receiving_ = true;
  ++BodySerial_;
}

void TDownloadRun::SockCallBack(TTCPBlockSocket* /*Sender*/, THookSocketReason Reason,
                                const std::string& Value) {
  if (Reason == HR_Error && FirstError_ == 0) FirstError_ = std::atoi(Value.c_str());
  // Only the reads of the file's own body count; a redirection page never does.
  if (Reason == HR_ReadCount && Counting_) ShowProgress(std::strtoll(Value.c_str(), nullptr, 10));
}

void TDownloadRun::ShowProgress(std::int64_t count) {
  const bool sizeKnown = SizeKnown_;
  const std::int64_t maximum = Maximum_;
  const std::int64_t position = kovaro::AddToPosition(
      Position_, count, sizeKnown ? maximum : std::numeric_limits<std::int64_t>::max());
  Position_.store(position, std::memory_order_relaxed);
  // Published with the position: a reader that sees the count sees the position with it.
  Reads_.fetch_add(1, std::memory_order_release);
}
