#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/request_faults.h"

// How a try or a run ended. Every decision about an end (retrying it, keeping the file, the
// status text, the command line's exit code, the queue's reason) is taken from the kind, never
// from a text.
enum class TOutcomeKind {
  okSuccess,
  // Stopped by the user on purpose: the unfinished file is thrown away.
  okCancelled,
  // Stopped from outside (the window closes, Ctrl+C): nothing to tell; an unfinished file of
  // announced size is kept for the next run.
  okAborted,
  // Stopped by the user to go on later: the unfinished file and its identity stay.
  okPaused,
  // Not downloaded: a file of its final name is there already and must not be replaced
  // (SavedAs: that name).
  okAlreadyThere,
  // Not downloaded: the file the link's name leads to is already whole on disk (SavedAs: that
  // name).
  okAlreadyComplete,

  // The network.
  okNoConnection,       // SavedAs: the server's host:port, when known
  okNoProxyConnection,  // SavedAs: the proxy's host:port
  okTimedOut,
  okNoAnswer,
  okCutShort,

  // The service's page and information document.
  okNotFound,        // the page carries the service's not-found phrase
  okPageMissing,     // the page answered 404
  okPageMoved,       // the page answered a redirection; Detail: the code
  okServiceCode,     // the page answered another code; Detail: the code
  okBadInfo,         // the information document is damaged
  okNoAddress,       // the information document names no file address
  okAnswerTooLarge,  // a page or document beyond the cap

  // The file's server.
  okFileServerCode,  // Detail: the code (also a 2xx other than 200 and 206)
  okRedirectWithoutAddress,
  okTooManyRedirects,
  okUnwantedEncoding,  // a body compressed although identity was asked for
  okCannotResume,      // the answer to a range cannot be trusted and the part is kept
  okAnswerMismatch,    // an answer that does not fit the request (a 206 to a request without Range)

  // The disk.
  okCannotCreate,        // Detail: errno
  okCannotWrite,         // Detail: errno (ENOSPC: the disk is full)
  okAlreadyDownloading,  // another writer holds the file
  // The free name chosen took another link's kept bytes before the first byte came.
  okOtherLinksPart,
  // The path the user named for the file is an existing folder (SavedAs: the path).
  okOutputIsFolder,

  // A queued text that is no link of the service.
  okNotALink,

  // The program.
  okOutOfMemory,
  okInternalError,

  // What the client refuses to read or to ask for.
  okMalformedAnswer,    // framing an attacker could choose; Detail: a TMalformedAnswer
  okUnsupportedScheme,  // an address of a scheme other than http and https

  // Secure connections.
  okCertificateInvalid,      // Detail: a TCertificateFault
  okSecureConnectionFailed,  // no protocol or cipher in common with the server
  okOutdatedTls,             // the server speaks only TLS versions older than 1.2

  // Proxies.
  okProxyRefused,      // Detail: the proxy's code
  okUnsupportedProxy,  // a proxy address of a scheme other than http

  // No kind: their number, so the compiler can check that the table of kinds has them all.
  okKindCount
};

// The command line's exit codes, the ones scripts already know from other download tools.
enum TCommandLineExit {
  ceAllArrived = 0,
  ceGenericFailure = 1,
  ceUsage = 2,
  ceFileError = 3,
  ceNetworkFailure = 4,
  ceSecureConnection = 5,
  ceProtocolError = 7,
  ceServerError = 8,
  ceInterrupted = 130,
};

// Where an entry of the queue stands once its download ended this way.
enum TOutcomeEnd {
  oeDone,
  oeFailed,
  oeCancelled,
  // Stopped from outside: it waits to be continued.
  oeWaitsAgain,
  // The user goes on with it later; until then the queue holds.
  oePaused,
};

struct TRunOutcome {
  TOutcomeKind Kind = TOutcomeKind::okInternalError;
  // The server's code, the errno, the TMalformedAnswer or the TCertificateFault, where the kind
  // has one; else 0.
  int Detail = 0;
  // The name or place the outcome speaks of: a success saved under another name than its first
  // ("<title>.mp3") because that one was taken, the file already there, the path that is a
  // folder; where a connection could not be made ("host:port", "[::1]:8080"). One field for all
  // of them keeps a queue of many entries cheap to copy.
  std::string SavedAs = {};

  friend bool operator==(const TRunOutcome&, const TRunOutcome&) = default;
};

// The name of the kind in the queue file: the file outlives any order of the enumeration.
const char* OutcomeStoredName(TOutcomeKind kind);
// The kind of a stored name; nothing for a name this program does not know.
std::optional<TOutcomeKind> OutcomeKindOfStoredName(std::string_view name);
// Every kind, in the enumeration's order.
std::span<const TOutcomeKind> EveryOutcomeKind();

TOutcomeEnd OutcomeEndOf(TOutcomeKind kind);

// The exit code that tells how one download ended.
int ExitCodeOf(const TRunOutcome& outcome);

// Whether a failure of this kind may pass by itself (the network, a server answering 502, 503 or
// 504), so that trying again makes sense. Internal failures never do.
bool OutcomeMayPass(const TRunOutcome& outcome);

// The status bar's text for the outcome (UTF-8); empty for okAborted.
std::string OutcomeText(const TRunOutcome& outcome);

// What a request left behind, as far as telling a transport failure needs.
struct TTransportFacts {
  bool StatusLineArrived = false;
  // The TCP connection was made.
  bool Connected = false;
  bool BodyComplete = false;
  bool DocumentTooLarge = false;
  // The first errno the client's events told (ETIMEDOUT, ENOMEM...), else 0.
  int FirstError = 0;
  TMalformedAnswer Malformed = maNone;
  TAddressRefusal Refused = arNone;
  TTlsFailure Tls = tlsNone;
  TCertificateFault Certificate = cfNone;
  // The code with which a proxy refused the request, else 0.
  int ProxyRefused = 0;
};

// Why a request brought no usable answer, or no whole body; nothing when a whole answer came.
// The one classification of the network's failures, for the page, the document and the file.
std::optional<TRunOutcome> TransportFailure(const TTransportFacts& facts);
