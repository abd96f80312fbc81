#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

#include "shell/command_options.h"
#include "shell/exit_codes.h"
#include "shell/settings.h"

// Downloads each link in turn on the calling thread's event loop (a QCoreApplication must
// exist), or prints the help, the version or the fault. Ctrl+C (SIGINT) and SIGTERM abort the
// current download as closing the window does, and end the run. input is what "-i -" reads.
int RunCommandLine(const TCommandLineCall& call, const TSettings& settings,
                   std::FILE* messages = stderr, std::FILE* input = stdin);
int RunCommandLine(const QStringList& arguments, const TSettings& settings,
                   std::FILE* messages = stderr, std::FILE* input = stdin);

// The version line of --version.
extern const char VersionLine[];
