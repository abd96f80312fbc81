#pragma once

#include "transfer/run_outcome.h"

// Folds the code of one more download into the codes so far: apart from 0 and 1 the lowest code
// wins, a failure beats success, and an interruption beats everything.
int CombineExitCodes(int sofar, int next);
