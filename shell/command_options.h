#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/settings.h"

// What the program was asked for on its command line. "kovarodl LINK..." opens the window (or
// hands the links to the running one); every option but --version, --help and
// --install-browser-host downloads without a window.
struct TCommandLineCall {
  enum TMode { cmWindow, cmCommandLine, cmHelp, cmVersion, cmWrong, cmInstallBrowserHost };
  TMode Mode = cmWindow;
  // The links given as arguments, downloaded first.
  QStringList Links;
  // "-i": files of links, one a line ("-": standard input), read when the downloads start.
  QStringList Lists;
  // "-P": the folder to save into; empty: "Pobrane Pliki" under the current directory.
  QString Folder;
  // "-q" prints failures only, "-v" the heads of requests and answers too: the later one wins.
  bool Quiet = false;
  bool Verbose = false;
  // "--ca-certificate": a file of the certificates trusted for https:// in place of the
  // system's; "--no-check-certificate": no certificate is checked (a warning says so).
  QString CaCertificate;
  bool NoCheckCertificate = false;
  // "-O": the path the one file is saved under, as given ("-": standard output); empty: none.
  QString OutputDocument;
  // "-nc": a file whose name is taken is not downloaded.
  bool NoClobber = false;
  // "-c": a file already whole under its name is not downloaded again.
  bool Continue = false;
  // "-t": tries in all, 0 without end; "-T": the wait for the network, -1 without bound;
  // "--limit-rate": bytes a second, 0 without limit; "-x": connections per file. Unset: the
  // settings keep their own.
  std::optional<int> Tries;
  std::optional<int> TimeoutMs;
  std::optional<std::int64_t> RateLimit;
  std::optional<int> Connections;
  // "-j": the files downloaded together (1 to 16).
  int Concurrent = 1;
  // For cmWrong: the one line that names the fault.
  QString Fault;
};

// arguments without the program's name. Qt's own options (and their values) are let through
// for the window; "--" ends the options. A word of one dash is taken whole when it is an option
// of ours or of Qt's, else letter by letter ("-qi FILE", "-t3").
TCommandLineCall ParseCall(const QStringList& arguments);

// The text of --help, in the user's language: made from the table of options.
QString HelpText();
// Every name of every option of the table ("-O", "--output-document", ...).
QStringList OptionNames();

// The run settings the call's options set; the others stay as settings has them.
void ApplyRunOptions(const TCommandLineCall& call, TSettings& settings);
// The waits between the tries of "-t tries": the first tries - 1 of 1, 2, 4, 4, 4... seconds.
std::vector<int> RetryDelaysFor(int tries);
