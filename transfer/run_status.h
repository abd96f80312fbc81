#pragma once

#include <QString>
#include <string>

#include "transfer/run_outcome.h"

// What a run is doing, as a value: the front end makes its text on its own thread, in the
// user's language at the moment it is shown.
struct TRunStatus {
  enum TStage {
    rsStarting,
    rsDownloading,
    rsResuming,
    // A try failed for a reason that may pass; the next one starts after the delay.
    rsRetryWait,
  };

  TStage Stage = rsStarting;
  // The file's name while downloading or resuming.
  std::string FileName = {};
  // This try's number and the most a run makes; a first try is told without them.
  int Try = 1;
  int Tries = 1;
  // The wait before the next try: why the last one failed, which retry comes, and when.
  TRunOutcome Failed = {};
  int Retry = 0;
  int Retries = 0;
  int DelayMs = 0;

  friend bool operator==(const TRunStatus&, const TRunStatus&) = default;
};

// The status bar's text for the status, from the texts of status_texts.h.
QString StatusText(const TRunStatus& status);
