#pragma once

#include <string>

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

  // The network.
  okNoConnection,
  okTimedOut,
  okNoAnswer,
  okCutShort,

  // The service's page and information document.
  okNotFound,       // the page carries the service's not-found phrase
  okPageMissing,    // the page answered 404
  okPageMoved,      // the page answered a redirection; Detail: the code
  okServiceCode,    // the page answered another code; Detail: the code
  okBadInfo,        // the information document is damaged
  okNoAddress,      // the information document names no file address
  okAnswerTooLarge, // a page or document beyond the cap

  // The file's server.
  okFileServerCode,          // Detail: the code (also a 2xx other than 200 and 206)
  okRedirectWithoutAddress,
  okTooManyRedirects,
  okUnwantedEncoding,        // a body compressed although identity was asked for
  okCannotResume,            // the answer to a range cannot be trusted and the part is kept

  // The disk.
  okCannotCreate,       // Detail: errno
  okCannotWrite,        // Detail: errno (ENOSPC: the disk is full)
  okAlreadyDownloading, // another writer holds the file
  okOtherLinksPart,     // the .part of that name holds another link's kept bytes

  // The program.
  okOutOfMemory,
  okInternalError,
};

struct TRunOutcome {
  TOutcomeKind Kind = TOutcomeKind::okInternalError;
  // The server's code or the errno, where the kind has one; else 0.
  int Detail = 0;

  friend bool operator==(const TRunOutcome&, const TRunOutcome&) = default;
};

// Whether a failure of this kind may pass by itself (the network, a server answering 502, 503 or
// 504), so that trying again makes sense. Internal failures never do.
bool OutcomeMayPass(const TRunOutcome& outcome);

// The status bar's text for the outcome (UTF-8); empty for okAborted.
std::string OutcomeText(const TRunOutcome& outcome);
