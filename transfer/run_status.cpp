/*
 * Builds the status bar's text for a run's status. A retry wait shows why the last try failed,
 * followed by which retry comes and after how long. Any other stage shows its stage text, with the
 * try's number from the second try on.
 */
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
  // No number of tries in all: the run tries until it is stopped.
  if (status.Stage == TRunStatus::rsRetryWait) {
    // Seconds with a fraction, as QString::number writes them: DelayMs 1500 gives 1.5 and 2000
    // gives 2.
    const QString delay = QString::number(status.DelayMs / 1000.0);
    // Retries above 0 names the total, as in retry 2 of 3; 0 picks the text that names none.
    const QString retry =
        status.Retries > 0
            ? status_text::StatusText(RetryIn).arg(status.Retry).arg(status.Retries).arg(delay)
            : status_text::StatusText(RetryWithoutEnd).arg(status.Retry).arg(delay);
    return QString::fromStdString(OutcomeText(status.Failed)) + retry;
  }
  QString text = StageText(status);
  // Tries 0 likewise picks the text with no total.
  if (status.Try > 1) {
    text += status.Tries > 0 ? status_text::StatusText(TryOf).arg(status.Try).arg(status.Tries)
                             : status_text::StatusText(TryWithoutEnd).arg(status.Try);
  }
  return text;
}
