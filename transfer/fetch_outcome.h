#pragma once

#include <optional>

#include "transfer/resume_verdict.h"
#include "transfer/run_outcome.h"

// Why the file's writer refused a body that carried the file.
enum class TFileRefusal {
  rfNone,
  // Compressed although the request asked for the file as it is.
  rfEncoded,
  // The ".part" could not be opened (FileError).
  rfOpen,
  // The kept part could not be restarted or its identity recorded (FileError).
  rfIdentity,
  // Another link's kept bytes took the name since it was chosen.
  rfOtherLink,
};

// Everything the file request left behind that decides how it ended.
struct TFetchFacts {
  // An exception inside the writer's Write: the request stopped there.
  std::optional<TRunOutcome> SinkFault;
  // The errno of starting the kept part over before asking again, else 0.
  int RestartError = 0;
  TFileRefusal Refusal = TFileRefusal::rfNone;
  // The errno of the refusal by the file, for rfOpen and rfIdentity.
  int FileError = 0;
  // A redirection that could not be followed.
  std::optional<TRunOutcome> Redirection;
  bool Aborted = false;
  // The errno of a failed Write into the file, else 0.
  int SinkError = 0;
  TTransportFacts Transport;
  // The last answer's code and the verdict on its body.
  int Code = 0;
  TResumeVerdict Verdict = TResumeVerdict::rvNotFile;
};

// How the file request ended; okSuccess means the whole file is in the ".part" and is to be
// committed. The order of the checks is the order in which one failure wins over another.
TRunOutcome FetchOutcome(const TFetchFacts& facts);

// Why the ".part" could not be opened: another writer holds it, or errno.
TRunOutcome OpenFailure(int error);
