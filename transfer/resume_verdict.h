#pragma once

#include <cstdint>
#include <string>

#include "transfer/part_file.h"

// What the file request asked for, as far as the answer is to be judged.
struct TResumeAsk {
  // The kept part's identity; unknown when nothing is continued.
  TPartIdentity Kept;
  std::int64_t KeptBytes = 0;
  // The first byte asked for ("Range: bytes=N-"); negative: the whole file.
  std::int64_t From = -1;
};

// What the answer said about its body.
struct TResumeAnswer {
  int Code = 0;
  // The Content-Range header's value, empty when there was none.
  std::string ContentRange;
  // The answer's validator (FindValidator), empty when there was none.
  std::string Validator;
  // The body's announced length, -1 when none.
  std::int64_t Length = -1;
};

enum class TResumeVerdict {
  // A whole body: the file starts at its first byte, the kept bytes go.
  rvWhole,
  // The body is of the kept bytes' file and covers the bytes asked for: what it brings that the
  // part lacks is written, from the body's first byte (TResumeDecision::First) on.
  rvContinue,
  // The kept part already holds the whole file: it is committed as it is.
  rvCommit,
  // The kept part cannot be trusted, or the file changed: ask again for the whole file.
  rvStartOver,
  // The answer does not fit the request (a part of a file nobody asked a range of).
  rvMismatch,
  // The answer carries no file: its code tells the failure.
  rvNotFile,
};

struct TResumeDecision {
  TResumeVerdict Verdict = TResumeVerdict::rvNotFile;
  // Where the body begins in the file, for rvContinue.
  std::int64_t First = 0;
};

// Whether the answer's body continues, replaces or ends the kept part. Only 200 and 206 carry
// the file; a body is trusted to continue the kept bytes only for the same total and, when the
// kept part has a validator, the same validator (a whole body only with the same validator). An
// answer that cannot continue them starts the file over, so a link is never left undownloadable.
TResumeDecision DecideResume(const TResumeAsk& ask, const TResumeAnswer& answer);

// Whether the answer to "Range: bytes=SIZE-" shows that a file of size bytes is the server's
// whole file: nothing lies past its end (416 naming that total), or the answer announces that
// very length.
bool ShowsWholeFile(std::int64_t size, const TResumeAnswer& answer);
