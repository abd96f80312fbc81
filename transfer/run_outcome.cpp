#include "transfer/run_outcome.h"

#include <QString>
#include <cerrno>

#include "transfer/part_file.h"
#include "transfer/status_texts.h"

bool OutcomeMayPass(const TRunOutcome& outcome) {
  switch (outcome.Kind) {
    case TOutcomeKind::okNoConnection:
    case TOutcomeKind::okTimedOut:
    case TOutcomeKind::okNoAnswer:
    case TOutcomeKind::okCutShort:
      return true;
    case TOutcomeKind::okServiceCode:
    case TOutcomeKind::okFileServerCode:
      return outcome.Detail == 502 || outcome.Detail == 503 || outcome.Detail == 504;
    default:
      return false;
  }
}

std::string OutcomeText(const TRunOutcome& outcome) {
  using namespace status_text;
  const QString code = QString::number(outcome.Detail);
  const auto text = [](const char* source) { return StatusString(source); };
  const auto withDetail = [](const char* source, const QString& detail) {
    return StatusText(source).arg(detail).toStdString();
  };
  switch (outcome.Kind) {
    case TOutcomeKind::okSuccess:
      return outcome.SavedAs.empty()
                 ? text(Success)
                 : text(Success) + withDetail(SavedAs, QString::fromStdString(outcome.SavedAs));
    case TOutcomeKind::okCancelled:
      return text(Cancelled);
    case TOutcomeKind::okAborted:
      return {};
    case TOutcomeKind::okNoConnection:
      return text(NoConnection);
    case TOutcomeKind::okTimedOut:
      return text(TimedOut);
    case TOutcomeKind::okNoAnswer:
      return text(NoAnswer);
    case TOutcomeKind::okCutShort:
      return text(CutShort);
    case TOutcomeKind::okNotFound:
      return text(NotFound);
    case TOutcomeKind::okPageMissing:
      return text(PageMissing);
    case TOutcomeKind::okPageMoved:
      return withDetail(PageMoved, code);
    case TOutcomeKind::okServiceCode:
      return withDetail(ServiceCode, code);
    case TOutcomeKind::okBadInfo:
      return text(BadInfo);
    case TOutcomeKind::okNoAddress:
      return text(NoAddress);
    case TOutcomeKind::okAnswerTooLarge:
      return text(AnswerTooLarge);
    case TOutcomeKind::okFileServerCode:
      return withDetail(FileServerCode, code);
    case TOutcomeKind::okRedirectWithoutAddress:
      return text(RedirectWithoutAddress);
    case TOutcomeKind::okTooManyRedirects:
      return text(TooManyRedirects);
    case TOutcomeKind::okUnwantedEncoding:
      return text(UnwantedEncoding);
    case TOutcomeKind::okCannotResume:
      return text(CannotResume);
    case TOutcomeKind::okCannotCreate:
      return withDetail(CannotCreate, QString::fromStdString(FileErrorText(outcome.Detail)));
    case TOutcomeKind::okCannotWrite:
      return withDetail(CannotWrite, QString::fromStdString(FileErrorText(outcome.Detail)));
    case TOutcomeKind::okAlreadyDownloading:
      return text(AlreadyDownloading);
    case TOutcomeKind::okOtherLinksPart:
      return text(OtherLinksPart);
    case TOutcomeKind::okOutOfMemory:
      return text(OutOfMemory);
    case TOutcomeKind::okInternalError:
      return text(InternalError);
  }
  return text(InternalError);
}

std::optional<TRunOutcome> TransportFailure(const TTransportFacts& facts) {
  using enum TOutcomeKind;
  // The client turns an exception inside a request (its own or the sink's) into ENOMEM.
  if (facts.FirstError == ENOMEM) return TRunOutcome{okOutOfMemory};
  if (facts.DocumentTooLarge) return TRunOutcome{okAnswerTooLarge};
  const bool timedOut = facts.FirstError == ETIMEDOUT;
  if (!facts.StatusLineArrived) {
    if (facts.ResultCode == 500) return TRunOutcome{okNoConnection};
    return TRunOutcome{timedOut ? okTimedOut : okNoAnswer};
  }
  if (!facts.BodyComplete) return TRunOutcome{timedOut ? okTimedOut : okCutShort};
  return std::nullopt;
}
