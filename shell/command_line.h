#pragma once

#include <QStringList>
#include <cstdio>

#include "shell/settings.h"

// The front end without a window: "kovarodl --cli LINK..." downloads each link in turn into the
// download folder, telling the status texts and, once a second, the progress on messages.

// Whether the arguments ask for it (or for its help) rather than for the window.
bool IsCommandLineRun(int argc, char** argv);

// Exit codes, as --help tells them.
enum TCommandLineExit {
  ceAllArrived = 0,
  ceSomeFailed = 1,
  ceUsage = 2,
  ceInterrupted = 130,
};

// Runs on the calling thread's event loop (a QCoreApplication must exist). Ctrl+C (SIGINT) and
// SIGTERM abort the current download as closing the window does, and end the run.
int RunCommandLine(const QStringList& arguments, const TSettings& settings,
                   std::FILE* messages = stderr);
