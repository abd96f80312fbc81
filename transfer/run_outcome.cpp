#include "transfer/run_outcome.h"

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
  const std::string code = std::to_string(outcome.Detail);
  switch (outcome.Kind) {
    case TOutcomeKind::okSuccess:
      return outcome.SavedAs.empty() ? Success : Success + (SavedAs + outcome.SavedAs);
    case TOutcomeKind::okCancelled:
      return Cancelled;
    case TOutcomeKind::okAborted:
      return {};
    case TOutcomeKind::okNoConnection:
      return NoConnection;
    case TOutcomeKind::okTimedOut:
      return TimedOut;
    case TOutcomeKind::okNoAnswer:
      return NoAnswer;
    case TOutcomeKind::okCutShort:
      return CutShort;
    case TOutcomeKind::okNotFound:
      return NotFound;
    case TOutcomeKind::okPageMissing:
      return PageMissing;
    case TOutcomeKind::okPageMoved:
      return PageMoved + code + ").";
    case TOutcomeKind::okServiceCode:
      return ServiceCode + code + ".";
    case TOutcomeKind::okBadInfo:
      return BadInfo;
    case TOutcomeKind::okNoAddress:
      return NoAddress;
    case TOutcomeKind::okAnswerTooLarge:
      return AnswerTooLarge;
    case TOutcomeKind::okFileServerCode:
      return FileServerCode + code + ".";
    case TOutcomeKind::okRedirectWithoutAddress:
      return RedirectWithoutAddress;
    case TOutcomeKind::okTooManyRedirects:
      return TooManyRedirects;
    case TOutcomeKind::okUnwantedEncoding:
      return UnwantedEncoding;
    case TOutcomeKind::okCannotResume:
      return CannotResume;
    case TOutcomeKind::okCannotCreate:
      return CannotCreate + FileErrorText(outcome.Detail) + ".";
    case TOutcomeKind::okCannotWrite:
      return CannotWrite + FileErrorText(outcome.Detail) + ".";
    case TOutcomeKind::okAlreadyDownloading:
      return AlreadyDownloading;
    case TOutcomeKind::okOtherLinksPart:
      return OtherLinksPart;
    case TOutcomeKind::okOutOfMemory:
      return OutOfMemory;
    case TOutcomeKind::okInternalError:
      return InternalError;
  }
  return InternalError;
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
