#include "transfer/download_run.h"

#include <cstdlib>
#include <limits>

#include "transfer/download_thr.h"
#include "transfer/http/http_send.h"
#include "transfer/prepare_thr.h"
#include "transfer/transfer_stats.h"

namespace {
// The page and the information document are small; an answer beyond this is not theirs.
constexpr std::size_t MaxDocumentBytes = std::size_t{4} << 20;
}  // namespace

bool TDownloadRun::TProgressFeed::Publish(const TRunProgress& figures) {
  std::lock_guard lock(Mutex_);
  Latest_ = figures;
  const bool post = !Pending_;
  Pending_ = true;
  return post;
}

TRunProgress TDownloadRun::TProgressFeed::Take() {
  std::lock_guard lock(Mutex_);
  Pending_ = false;
  return Latest_;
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
}

TDownloadRun::~TDownloadRun() {
  Abort();
  // The resolve worker first: once it has ended, no download worker can start.
  PrepareThr_.reset();
  DownloadThr_.reset();
}

void TDownloadRun::Start() { PrepareThr_->start(); }

void TDownloadRun::Abort() {
  std::lock_guard lock(Mutex_);
  Aborting_ = true;
  Http_->Abort();
}

std::optional<TTickFigures> TDownloadRun::Tick() {
  const std::int64_t position = Position_;
  if (position <= 0) return std::nullopt;
  ++ElapsedSeconds_;
  return TTickFigures{position, DownloadSize_, ElapsedSeconds_, SizeKnown_};
}

void TDownloadRun::PostStatus(const std::string& text) {
  HandOver_.Post([this, text = QString::fromStdString(text)] { emit StatusChanged(text); });
}

void TDownloadRun::PostFinish(TRunEnd end, const std::string& text) {
  // The tick stops counting at once.
  Position_ = 0;
  HandOver_.Post(
      [this, end, text = QString::fromStdString(text)] { emit Finished(end, text); });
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

void TDownloadRun::BeginFileBody(bool counted, std::int64_t announced) {
  Counting_ = counted;
  if (!counted) return;
  SizeKnown_ = announced >= 0;
  Maximum_ = announced >= 0 ? announced : 0;
  DownloadSize_ = Maximum_.load();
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
  Position_ = position;
  if (!Feed_.Publish({position, maximum, sizeKnown})) return;
  HandOver_.Post([this] { emit ProgressChanged(Feed_.Take()); });
}
