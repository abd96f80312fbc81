#pragma once

#include <QString>

#include "transfer/download_run.h"
#include "transfer/run_outcome.h"

// TEMPORARY: the run still ends with TRunEnd and a text; this turns them into the outcome that
// the front ends decide on. Goes once TDownloadRun::Finished carries a TRunOutcome itself.
TRunOutcome OutcomeOfRunEnd(TRunEnd end, const QString& text);
