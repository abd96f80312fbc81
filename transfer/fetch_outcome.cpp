#include "transfer/fetch_outcome.h"

#include <cerrno>

TRunOutcome FetchOutcome(const TFetchFacts& facts) {
  using enum TOutcomeKind;
  if (facts.SinkFault) return *facts.SinkFault;
  if (facts.RestartError != 0) return {okCannotWrite, facts.RestartError};
  if (facts.Refusal == TFileRefusal::rfOpen) return OpenFailure(facts.FileError);
  if (facts.Refusal == TFileRefusal::rfOtherLink) return {okOtherLinksPart};
  if (facts.Redirection) return *facts.Redirection;
  // A run stopped from outside is told nothing; the run deals with its file.
  if (facts.Aborted && facts.SinkError == 0) return {okAborted};
  const TTransportFacts& transport = facts.Transport;
  if (!transport.StatusLineArrived || transport.Malformed != maNone ||
      transport.ProxyRefused != 0 || transport.FirstError == ENOMEM) {
    return TransportFailure(transport).value_or(TRunOutcome{okNoAnswer});
  }
  if (facts.Refusal == TFileRefusal::rfEncoded) return {okUnwantedEncoding};
  if (facts.Refusal == TFileRefusal::rfIdentity) return {okCannotWrite, facts.FileError};
  if (transport.DocumentTooLarge) return {okAnswerTooLarge};
  if (facts.Verdict == TResumeVerdict::rvCommit) return {okSuccess};
  if (facts.Code != 200 && facts.Code != 206) return {okFileServerCode, facts.Code};
  // A body refused for what it is was ended at once: it was not cut.
  if (facts.Verdict == TResumeVerdict::rvMismatch) return {okAnswerMismatch};
  if (facts.Verdict == TResumeVerdict::rvStartOver) return {okCannotResume};
  // A write that failed keeps the valid bytes and the identity: the next run continues them.
  if (facts.SinkError != 0) return {okCannotWrite, facts.SinkError};
  if (const auto failure = TransportFailure(transport)) return *failure;
  if (facts.Verdict != TResumeVerdict::rvWhole && facts.Verdict != TResumeVerdict::rvContinue) {
    return {okCannotResume};
  }
  return {okSuccess};
}

TRunOutcome OpenFailure(int error) {
  if (error == EWOULDBLOCK) return {TOutcomeKind::okAlreadyDownloading};
  return {TOutcomeKind::okCannotCreate, error};
}
