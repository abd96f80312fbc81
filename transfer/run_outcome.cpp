/*
 * Maps each outcome kind to everything said of it through one constant table, Rows, and answers
 * every question about an outcome from that kind's row: its stored name, its end in the queue, its
 * exit code, whether it may pass and its status text. A compile-time check keeps the rows in the
 * enumeration's order, so RowOf can index by the kind's value, and a value beyond the table falls
 * back to the internal error's row. TransportFailure works apart from the table: it sorts what a
 * request left behind into one kind, or none, by testing the facts in a fixed order of precedence.
 */
#include "transfer/run_outcome.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "transfer/part_file.h"
#include "transfer/status_texts.h"

namespace {

// What fills the %1 of a kind's text.
enum TOutcomeDetail {
  // The text takes no argument; DetailText gives an empty string, which OutcomeText never uses.
  odNone,
  // A success saved under another name: " Zapisano jako: NAME" follows the text.
  odSavedAsSuffix,
  // The text's %1 is SavedAs as it stands.
  odName,  // SavedAs
  // The text's %1 is Detail written as a decimal number, such as 503.
  odCode,  // Detail, a server's code
  // The text's %1 is FileErrorText of Detail, read as an errno.
  odErrno,
  // The text's %1 is the text CertificateWhat picks for Detail; a value it does not list gets the
  // general certificate text.
  odCertificate,
  // The text's %1 is the text MalformedWhat picks for Detail; a value with no text makes
  // OutcomeText show the internal error instead.
  odMalformed,
  // SavedAs, the host:port, when known; without it the text that names no place.
  odWhere,
};

// When a failure may pass by itself.
enum TOutcomePass {
  // Trying again cannot help: OutcomeMayPass gives false whatever Detail holds.
  opNever,
  opAlways,
  // Only a gateway's or an overloaded server's code: 502, 503, 504.
  opGatewayCode,
};

// Everything said of one kind.
struct TOutcomeRow {
  // TableIsComplete checks this against the row's index. The default okKindCount matches no index,
  // so a row the initializer leaves out fails that check.
  TOutcomeKind Kind = TOutcomeKind::okKindCount;
  // Written to the queue file and looked up by OutcomeKindOfStoredName. A name must not change
  // once stored, and a duplicate name would read back as the earlier row's kind.
  const char* StoredName = nullptr;
  // The status text's source; null when there is nothing to tell.
  const char* Text = nullptr;
  TOutcomeDetail Detail = odNone;
  TOutcomePass Pass = opNever;
  // A kind whose detail is a server's code and whose exit is ceServerError exits with
  // ceProtocolError for a code below 400: that answer was no error, only not wanted.
  TCommandLineExit Exit = ceGenericFailure;
  // The default oeFailed serves every failure row.
  TOutcomeEnd End = oeFailed;
};

using enum TOutcomeKind;
namespace st = status_text;

// One row per kind, in the enumeration's order. okAborted alone has a null Text, so its status
// text is empty. okAlreadyThere exits with ceAllArrived but leaves its queue entry failed.
constexpr std::array<TOutcomeRow, static_cast<std::size_t>(okKindCount)> Rows = {{
    {okSuccess, "success", st::Success, odSavedAsSuffix, opNever, ceAllArrived, oeDone},
    {okCancelled, "cancelled", st::Cancelled, odNone, opNever, ceGenericFailure, oeCancelled},
    {okAborted, "aborted", nullptr, odNone, opNever, ceInterrupted, oeWaitsAgain},
    {okPaused, "paused", st::Paused, odNone, opNever, ceInterrupted, oePaused},
    {okAlreadyThere, "already-there", st::AlreadyThere, odName, opNever, ceAllArrived, oeFailed},
    {okAlreadyComplete, "already-complete", st::AlreadyComplete, odName, opNever, ceAllArrived,
     oeDone},
    {okNoConnection, "no-connection", st::NoConnectionTo, odWhere, opAlways, ceNetworkFailure,
     oeFailed},
    {okNoProxyConnection, "no-proxy-connection", st::NoProxyConnection, odWhere, opAlways,
     ceNetworkFailure, oeFailed},
    {okTimedOut, "timed-out", st::TimedOut, odNone, opAlways, ceNetworkFailure, oeFailed},
    {okNoAnswer, "no-answer", st::NoAnswer, odNone, opAlways, ceNetworkFailure, oeFailed},
    {okCutShort, "cut-short", st::CutShort, odNone, opAlways, ceNetworkFailure, oeFailed},
    {okNotFound, "not-found", st::NotFound, odNone, opNever, ceServerError, oeFailed},
    {okPageMissing, "page-missing", st::PageMissing, odNone, opNever, ceServerError, oeFailed},
    {okPageMoved, "page-moved", st::PageMoved, odCode, opNever, ceProtocolError, oeFailed},
    {okServiceCode, "service-code", st::ServiceCode, odCode, opGatewayCode, ceServerError,
     oeFailed},
    {okBadInfo, "bad-info", st::BadInfo, odNone, opNever, ceProtocolError, oeFailed},
    {okNoAddress, "no-address", st::NoAddress, odNone, opNever, ceProtocolError, oeFailed},
    {okAnswerTooLarge, "answer-too-large", st::AnswerTooLarge, odNone, opNever, ceProtocolError,
     oeFailed},
    {okFileServerCode, "file-server-code", st::FileServerCode, odCode, opGatewayCode, ceServerError,
     oeFailed},
    {okRedirectWithoutAddress, "redirect-without-address", st::RedirectWithoutAddress, odNone,
     opNever, ceProtocolError, oeFailed},
    {okTooManyRedirects, "too-many-redirects", st::TooManyRedirects, odNone, opNever,
     ceProtocolError, oeFailed},
    {okUnwantedEncoding, "unwanted-encoding", st::UnwantedEncoding, odNone, opNever,
     ceProtocolError, oeFailed},
    {okCannotResume, "cannot-resume", st::CannotResume, odNone, opNever, ceProtocolError, oeFailed},
    {okAnswerMismatch, "answer-mismatch", st::AnswerMismatch, odNone, opNever, ceProtocolError,
     oeFailed},
    {okCannotCreate, "cannot-create", st::CannotCreate, odErrno, opNever, ceFileError, oeFailed},
    {okCannotWrite, "cannot-write", st::CannotWrite, odErrno, opNever, ceFileError, oeFailed},
    {okAlreadyDownloading, "already-downloading", st::AlreadyDownloading, odNone, opNever,
     ceFileError, oeFailed},
    {okOtherLinksPart, "other-links-part", st::OtherLinksPart, odNone, opNever, ceFileError,
     oeFailed},
    {okOutputIsFolder, "output-is-folder", st::OutputIsFolder, odName, opNever, ceFileError,
     oeFailed},
    {okNotALink, "not-a-link", st::NotALink, odNone, opNever, ceGenericFailure, oeFailed},
    {okOutOfMemory, "out-of-memory", st::OutOfMemory, odNone, opNever, ceGenericFailure, oeFailed},
    {okInternalError, "internal-error", st::InternalError, odNone, opNever, ceGenericFailure,
     oeFailed},
    {okMalformedAnswer, "malformed-answer", st::MalformedAnswer, odMalformed, opNever,
     ceProtocolError, oeFailed},
    {okUnsupportedScheme, "unsupported-scheme", st::UnsupportedScheme, odNone, opNever,
     ceProtocolError, oeFailed},
    {okCertificateInvalid, "certificate-invalid", st::CertificateInvalid, odCertificate, opNever,
     ceSecureConnection, oeFailed},
    {okSecureConnectionFailed, "secure-connection-failed", st::SecureConnectionFailed, odNone,
     opNever, ceSecureConnection, oeFailed},
    {okOutdatedTls, "outdated-tls", st::OutdatedTls, odNone, opNever, ceSecureConnection, oeFailed},
    {okProxyRefused, "proxy-refused", st::ProxyRefused, odCode, opGatewayCode, ceNetworkFailure,
     oeFailed},
    {okUnsupportedProxy, "unsupported-proxy", st::UnsupportedProxy, odNone, opNever,
     ceGenericFailure, oeFailed},
}};

// Each kind has its row, in the enumeration's order, with a stored name.
constexpr bool TableIsComplete() {
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    // A row out of place, or one left at its defaults, has a Kind unequal to its index.
    if (Rows[i].Kind != static_cast<TOutcomeKind>(i) || Rows[i].StoredName == nullptr) return false;
  }
  return true;
}
static_assert(TableIsComplete(), "every TOutcomeKind needs its row in Rows, in order");

// Built at compile time from Rows, so EveryOutcomeKind can hand out a span over storage that lasts
// as long as the program.
constexpr std::array<TOutcomeKind, Rows.size()> Kinds = [] {
  std::array<TOutcomeKind, Rows.size()> kinds{};
  for (std::size_t i = 0; i < Rows.size(); ++i) kinds[i] = Rows[i].Kind;
  return kinds;
}();

// The row of a kind; the internal error's for a value beyond the kinds (a damaged value).
const TOutcomeRow& RowOf(TOutcomeKind kind) {
  // A kind outside the enumeration casts to an index at or past okKindCount and takes the internal
  // error's row instead of reading past the array.
  const auto index = static_cast<std::size_t>(kind);
  return index < Rows.size() ? Rows[index] : Rows[static_cast<std::size_t>(okInternalError)];
}

// What was wrong with a certificate.
const char* CertificateWhat(int detail) {
  using namespace status_text;
  // Detail carries a TCertificateFault as an int; any value not listed, cfNone included, gets the
  // general text.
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
  // Any value outside the six listed, maNone included, yields null, which DetailText turns into
  // nothing.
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

// The text of the row's %1; null when the detail is no value this kind has.
std::optional<QString> DetailText(const TOutcomeRow& row, const TRunOutcome& outcome) {
  // odNone and odSavedAsSuffix give an empty string rather than nothing, so OutcomeText goes on.
  // odWhere gets here only with a non-empty SavedAs, because OutcomeText answers an empty one
  // first.
  switch (row.Detail) {
    case odNone:
    case odSavedAsSuffix:
      return QString();
    case odName:
      return QString::fromStdString(outcome.SavedAs);
    case odWhere:
      return QString::fromStdString(outcome.SavedAs);
    case odCode:
      return QString::number(outcome.Detail);
    case odErrno:
      return QString::fromStdString(FileErrorText(outcome.Detail));
    case odCertificate:
      return status_text::StatusText(CertificateWhat(outcome.Detail));
    case odMalformed:
      if (const char* what = MalformedWhat(outcome.Detail)) return status_text::StatusText(what);
      return std::nullopt;
  }
  // Reached only for a Detail value outside the enumeration; the caller then shows the internal
  // error.
  return std::nullopt;
}

}  // namespace

const char* OutcomeStoredName(TOutcomeKind kind) { return RowOf(kind).StoredName; }

std::optional<TOutcomeKind> OutcomeKindOfStoredName(std::string_view name) {
  // Compares by content, a string_view against the row's C string; the first match wins, and a
  // name that no row has gives nothing.
  const auto row = std::find_if(Rows.begin(), Rows.end(), [name](const TOutcomeRow& candidate) {
    return name == candidate.StoredName;
  });
  if (row == Rows.end()) return std::nullopt;
  return row->Kind;
}

std::span<const TOutcomeKind> EveryOutcomeKind() { return Kinds; }

TOutcomeEnd OutcomeEndOf(TOutcomeKind kind) { return RowOf(kind).End; }

int ExitCodeOf(const TRunOutcome& outcome) {
  const TOutcomeRow& row = RowOf(outcome.Kind);
  // Only okServiceCode and okFileServerCode pair ceServerError with odCode. For example
  // okServiceCode with 303 exits 7 and with 500 exits 8; okProxyRefused keeps ceNetworkFailure
  // whatever its code.
  if (row.Exit == ceServerError && row.Detail == odCode && outcome.Detail < 400)
    return ceProtocolError;
  return row.Exit;
}

bool OutcomeMayPass(const TRunOutcome& outcome) {
  switch (RowOf(outcome.Kind).Pass) {
    case opNever:
      return false;
    case opAlways:
      return true;
    case opGatewayCode:
      // Detail is read as an HTTP code: okServiceCode with 503 may pass, with 500 it may not, and
      // okProxyRefused with 502 may pass too.
      return outcome.Detail == 502 || outcome.Detail == 503 || outcome.Detail == 504;
  }
  // Reached only for a Pass value outside the enumeration.
  return false;
}

std::string OutcomeText(const TRunOutcome& outcome) {
  using namespace status_text;
  const TOutcomeRow& row = RowOf(outcome.Kind);
  if (row.Text == nullptr) return {};
  // An entry of an older queue file knows no place.
  if (row.Detail == odWhere && outcome.SavedAs.empty()) return StatusString(NoConnection);
  // Built before the text, so a detail that cannot be told replaces the whole text instead of
  // leaving an unfilled %1.
  const std::optional<QString> detail = DetailText(row, outcome);
  if (!detail) return StatusString(InternalError);
  QString text = StatusText(row.Text);
  // A success keeps its own text and gets the SavedAs text, filled with the name, appended only
  // when SavedAs names another file; its text has no %1 to fill.
  if (row.Detail == odSavedAsSuffix) {
    if (!outcome.SavedAs.empty())
      text += StatusText(SavedAs).arg(QString::fromStdString(outcome.SavedAs));
  } else if (row.Detail != odNone) {
    // Every other detail fills the text's %1 through QString::arg.
    text = text.arg(*detail);
  }
  return text.toStdString();
}

// When several facts hold, the order of these tests decides: running out of memory first, then
// addresses refused before asking, the proxy's refusal, TLS, the size cap and bad framing, and
// only then how far the answer came. For example a certificate fault together with ETIMEDOUT is
// told as okCertificateInvalid.
std::optional<TRunOutcome> TransportFailure(const TTransportFacts& facts) {
  using enum TOutcomeKind;
  // The client turns an exception inside a request (its own or the sink's) into ENOMEM.
  if (facts.FirstError == ENOMEM) return TRunOutcome{okOutOfMemory};
  if (facts.Refused == arOtherScheme) return TRunOutcome{okUnsupportedScheme};
  if (facts.Refused == arProxyScheme) return TRunOutcome{okUnsupportedProxy};
  // The proxy's code goes into Detail, so OutcomeMayPass can let 502 to 504 pass.
  if (facts.ProxyRefused != 0) return TRunOutcome{okProxyRefused, facts.ProxyRefused};
  if (facts.Tls == tlsCertificate) return TRunOutcome{okCertificateInvalid, facts.Certificate};
  if (facts.Tls == tlsHandshake) return TRunOutcome{okSecureConnectionFailed};
  if (facts.Tls == tlsOldProtocol) return TRunOutcome{okOutdatedTls};
  if (facts.DocumentTooLarge) return TRunOutcome{okAnswerTooLarge};
  if (facts.Malformed != maNone) return TRunOutcome{okMalformedAnswer, facts.Malformed};
  const bool timedOut = facts.FirstError == ETIMEDOUT;
  // Without a status line, no TCP connection at all is okNoConnection; a connection that never
  // answered is timed out or no answer, depending on the first errno.
  if (!facts.StatusLineArrived) {
    if (!facts.Connected) return TRunOutcome{okNoConnection};
    return TRunOutcome{timedOut ? okTimedOut : okNoAnswer};
  }
  // A status line came but the body is not whole: timed out on ETIMEDOUT, cut short otherwise.
  if (!facts.BodyComplete) return TRunOutcome{timedOut ? okTimedOut : okCutShort};
  // Nothing: the answer came whole, and judging its status code is left to the caller.
  return std::nullopt;
}
