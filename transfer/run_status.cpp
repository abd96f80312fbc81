#include "transfer/run_status.h"

#include "transfer/status_texts.h"

namespace {

QString StageText(const TRunStatus& status) {
  using status_text::StatusText;
  const QString name = QString::fromStdString(status.FileName);
  switch (status.Stage) {
    case TRunStatus::rsStarting:
      return StatusText(status_text::Starting);
    case TRunStatus::rsDownloading:
      return StatusText(status_text::Downloading).arg(name);
    case TRunStatus::rsResuming:
      return StatusText(status_text::Resuming).arg(name);
    case TRunStatus::rsRetryWait:
      break;
  }
  return {};
}

}  // namespace

QString StatusText(const TRunStatus& status) {
  using namespace status_text;
  if (status.Stage == TRunStatus::rsRetryWait) {
    return QString::fromStdString(OutcomeText(status.Failed)) +
           status_text::StatusText(RetryIn)
               .arg(status.Retry)
               .arg(status.Retries)
               .arg(QString::number(status.DelayMs / 1000.0));
  }
  QString text = StageText(status);
  if (status.Try > 1) text += status_text::StatusText(TryOf).arg(status.Try).arg(status.Tries);
  return text;
}
