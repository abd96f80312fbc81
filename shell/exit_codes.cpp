/*
 * Folds one download's exit code into the total: an interruption always wins, and all-arrived or
 * generic failure yields to the other code.
 */
#include "shell/exit_codes.h"

#include <algorithm>

int CombineExitCodes(int sofar, int next) {
  if (sofar == ceInterrupted || next == ceInterrupted) return ceInterrupted;
  if (sofar == ceAllArrived) return next;
  if (next == ceAllArrived) return sofar;
  if (sofar == ceGenericFailure) return next;
  if (next == ceGenericFailure) return sofar;
  return std::min(sofar, next);
}
