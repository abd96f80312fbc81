#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

#include "shell/exit_codes.h"
#include "shell/settings.h"

// What the program was asked for on its command line. "kovarodl LINK..." opens the window (or
// hands the links to the running one); "--cli", "-i", "-P" and "-q" download without a window.
struct TCommandLineCall {
  enum TMode { cmWindow, cmCommandLine, cmHelp, cmVersion, cmWrong };
  TMode Mode = cmWindow;
  // The links given as arguments, downloaded first.
  QStringList Links;
  // "-i": files of links, one a line ("-": standard input), read when the downloads start.
  QStringList Lists;
  // "-P": the folder to save into; empty: "Pobrane Pliki" under the current directory.
  QString Folder;
  bool Quiet = false;
  // "--ca-certificate": a file of the certificates trusted for https:// in place of the
  // system's; "--no-check-certificate": no certificate is checked (a warning says so).
  QString CaCertificate;
  bool NoCheckCertificate = false;
  // For cmWrong: the one line that names the fault.
  QString Fault;
};

// arguments without the program's name. Qt's own options (and their values) are let through
// for the window; "--" ends the options.
TCommandLineCall ParseCall(const QStringList& arguments);

// Downloads each link in turn on the calling thread's event loop (a QCoreApplication must
// exist), or prints the help, the version or the fault. Ctrl+C (SIGINT) and SIGTERM abort the
// current download as closing the window does, and end the run. input is what "-i -" reads.
int RunCommandLine(const TCommandLineCall& call, const TSettings& settings,
                   std::FILE* messages = stderr, std::FILE* input = stdin);
int RunCommandLine(const QStringList& arguments, const TSettings& settings,
                   std::FILE* messages = stderr, std::FILE* input = stdin);

// The version line of --version.
extern const char VersionLine[];
