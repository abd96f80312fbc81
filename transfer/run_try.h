#pragma once

#include <stop_token>
#include <string>

#include "transfer/file_fetch.h"
#include "transfer/progress_counter.h"
#include "transfer/run_outcome.h"
#include "transfer/run_settings.h"
#include "transfer/run_status.h"

// One try of a run: the link's page, the file-information document, then the file (a direct
// link's file at once), streamed
// into held.File and committed under a free name when whole. The try is the file's only user
// while it runs; a stop request aborts its connection at once and it ends as okAborted. It
// throws nothing: every end is the outcome.
TRunOutcome RunTry(const TRunInput& input, THeldPart& held, TProgressCounter& progress,
                   TStatusSink& status, std::stop_token stop);
