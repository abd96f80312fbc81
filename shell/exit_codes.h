#pragma once

#include "transfer/run_outcome.h"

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

// The exit code that tells how one download ended.
int ExitCodeOf(const TRunOutcome& outcome);

// Folds the code of one more download into the codes so far: apart from 0 and 1 the lowest code
// wins, a failure beats success, and an interruption beats everything.
int CombineExitCodes(int sofar, int next);
