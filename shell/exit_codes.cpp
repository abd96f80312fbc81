#include "shell/exit_codes.h"

#include <algorithm>

namespace {
// A server's answer with an error code, or one that is not an error but not wanted either.
int ServerCodeExit(int code) { return code >= 400 ? ceServerError : ceProtocolError; }
}  // namespace

int ExitCodeOf(const TRunOutcome& outcome) {
  switch (outcome.Kind) {
    case TOutcomeKind::okSuccess:
    case TOutcomeKind::okAlreadyThere:
      return ceAllArrived;
    case TOutcomeKind::okAborted:
    case TOutcomeKind::okPaused:
      return ceInterrupted;
    case TOutcomeKind::okProxyRefused:
    case TOutcomeKind::okNoConnection:
    case TOutcomeKind::okTimedOut:
    case TOutcomeKind::okNoAnswer:
    case TOutcomeKind::okCutShort:
      return ceNetworkFailure;
    case TOutcomeKind::okNotFound:
    case TOutcomeKind::okPageMissing:
      return ceServerError;
    case TOutcomeKind::okServiceCode:
    case TOutcomeKind::okFileServerCode:
      return ServerCodeExit(outcome.Detail);
    case TOutcomeKind::okPageMoved:
    case TOutcomeKind::okBadInfo:
    case TOutcomeKind::okNoAddress:
    case TOutcomeKind::okAnswerTooLarge:
    case TOutcomeKind::okRedirectWithoutAddress:
    case TOutcomeKind::okTooManyRedirects:
    case TOutcomeKind::okUnwantedEncoding:
    case TOutcomeKind::okCannotResume:
    case TOutcomeKind::okMalformedAnswer:
    case TOutcomeKind::okUnsupportedScheme:
      return ceProtocolError;
    case TOutcomeKind::okCertificateInvalid:
    case TOutcomeKind::okSecureConnectionFailed:
      return ceSecureConnection;
    case TOutcomeKind::okCannotCreate:
    case TOutcomeKind::okCannotWrite:
    case TOutcomeKind::okAlreadyDownloading:
    case TOutcomeKind::okOtherLinksPart:
      return ceFileError;
    case TOutcomeKind::okCancelled:
    case TOutcomeKind::okUnsupportedProxy:
    case TOutcomeKind::okNotALink:
    case TOutcomeKind::okOutOfMemory:
    case TOutcomeKind::okInternalError:
      return ceGenericFailure;
  }
  return ceGenericFailure;
}

int CombineExitCodes(int sofar, int next) {
  if (sofar == ceInterrupted || next == ceInterrupted) return ceInterrupted;
  if (sofar == ceAllArrived) return next;
  if (next == ceAllArrived) return sofar;
  if (sofar == ceGenericFailure) return next;
  if (next == ceGenericFailure) return sofar;
  return std::min(sofar, next);
}
