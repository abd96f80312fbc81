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
    case TOutcomeKind::okProxyRefused:
      return outcome.Detail == 502 || outcome.Detail == 503 || outcome.Detail == 504;
    default:
      return false;
  }
}

namespace {

// The text of a kind that carries no detail; null for the others.
const char* PlainText(TOutcomeKind kind) {
  using namespace status_text;
  switch (kind) {
    case TOutcomeKind::okCancelled:
      return Cancelled;
    case TOutcomeKind::okPaused:
      return Paused;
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
    case TOutcomeKind::okBadInfo:
      return BadInfo;
    case TOutcomeKind::okNoAddress:
      return NoAddress;
    case TOutcomeKind::okAnswerTooLarge:
      return AnswerTooLarge;
    case TOutcomeKind::okRedirectWithoutAddress:
      return RedirectWithoutAddress;
    case TOutcomeKind::okTooManyRedirects:
      return TooManyRedirects;
    case TOutcomeKind::okUnwantedEncoding:
      return UnwantedEncoding;
    case TOutcomeKind::okCannotResume:
      return CannotResume;
    case TOutcomeKind::okAlreadyDownloading:
      return AlreadyDownloading;
    case TOutcomeKind::okOtherLinksPart:
      return OtherLinksPart;
    case TOutcomeKind::okNotALink:
      return NotALink;
    case TOutcomeKind::okOutOfMemory:
      return OutOfMemory;
    case TOutcomeKind::okUnsupportedScheme:
      return UnsupportedScheme;
    case TOutcomeKind::okSecureConnectionFailed:
      return SecureConnectionFailed;
    case TOutcomeKind::okUnsupportedProxy:
      return UnsupportedProxy;
    default:
      return nullptr;
  }
}

// What was wrong with a certificate.
const char* CertificateWhat(int detail) {
  using namespace status_text;
  switch (detail) {
    case cfExpired:
      return CertificateExpired;
    case cfNotYetValid:
      return CertificateNotYetValid;
    case cfWrongName:
      return CertificateWrongName;
    case cfSelfSigned:
      return CertificateSelfSigned;
    case cfUnknownIssuer:
      return CertificateUnknownIssuer;
    default:
      return CertificateOther;
  }
}

// What was wrong with a malformed answer; null for a value no answer has.
const char* MalformedWhat(int detail) {
  using namespace status_text;
  switch (detail) {
    case maTwoLengths:
      return TwoLengths;
    case maNegativeLength:
      return NegativeLength;
    case maLengthTooLarge:
      return LengthTooLarge;
    case maHeadTooLong:
      return HeadTooLong;
    case maChunkSizeTooLarge:
      return ChunkSizeTooLarge;
    case maChunkLineTooLong:
      return ChunkLineTooLong;
    default:
      return nullptr;
  }
}

}  // namespace

std::string OutcomeText(const TRunOutcome& outcome) {
  using namespace status_text;
  const QString code = QString::number(outcome.Detail);
  const auto withDetail = [](const char* source, const QString& detail) {
    return StatusText(source).arg(detail).toStdString();
  };
  switch (outcome.Kind) {
    case TOutcomeKind::okSuccess:
      return outcome.SavedAs.empty()
                 ? StatusString(Success)
                 : StatusString(Success) +
                       withDetail(SavedAs, QString::fromStdString(outcome.SavedAs));
    case TOutcomeKind::okAborted:
      return {};
    case TOutcomeKind::okAlreadyThere:
      return withDetail(AlreadyThere, QString::fromStdString(outcome.SavedAs));
    case TOutcomeKind::okPageMoved:
      return withDetail(PageMoved, code);
    case TOutcomeKind::okServiceCode:
      return withDetail(ServiceCode, code);
    case TOutcomeKind::okFileServerCode:
      return withDetail(FileServerCode, code);
    case TOutcomeKind::okProxyRefused:
      return withDetail(ProxyRefused, code);
    case TOutcomeKind::okCannotCreate:
      return withDetail(CannotCreate, QString::fromStdString(FileErrorText(outcome.Detail)));
    case TOutcomeKind::okCannotWrite:
      return withDetail(CannotWrite, QString::fromStdString(FileErrorText(outcome.Detail)));
    case TOutcomeKind::okCertificateInvalid:
      return withDetail(CertificateInvalid, StatusText(CertificateWhat(outcome.Detail)));
    case TOutcomeKind::okMalformedAnswer:
      if (const char* what = MalformedWhat(outcome.Detail))
        return withDetail(MalformedAnswer, StatusText(what));
      break;
    default:
      break;
  }
  const char* plain = PlainText(outcome.Kind);
  return StatusString(plain != nullptr ? plain : InternalError);
}

std::optional<TRunOutcome> TransportFailure(const TTransportFacts& facts) {
  using enum TOutcomeKind;
  // The client turns an exception inside a request (its own or the sink's) into ENOMEM.
  if (facts.FirstError == ENOMEM) return TRunOutcome{okOutOfMemory};
  if (facts.Refused == arOtherScheme) return TRunOutcome{okUnsupportedScheme};
  if (facts.Refused == arProxyScheme) return TRunOutcome{okUnsupportedProxy};
  if (facts.ProxyRefused != 0) return TRunOutcome{okProxyRefused, facts.ProxyRefused};
  if (facts.Tls == tlsCertificate) return TRunOutcome{okCertificateInvalid, facts.Certificate};
  if (facts.Tls == tlsHandshake) return TRunOutcome{okSecureConnectionFailed};
  if (facts.DocumentTooLarge) return TRunOutcome{okAnswerTooLarge};
  if (facts.Malformed != maNone) return TRunOutcome{okMalformedAnswer, facts.Malformed};
  const bool timedOut = facts.FirstError == ETIMEDOUT;
  if (!facts.StatusLineArrived) {
    if (!facts.Connected) return TRunOutcome{okNoConnection};
    return TRunOutcome{timedOut ? okTimedOut : okNoAnswer};
  }
  if (!facts.BodyComplete) return TRunOutcome{timedOut ? okTimedOut : okCutShort};
  return std::nullopt;
}
