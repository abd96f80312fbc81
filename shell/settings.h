#pragma once

#include <QString>
#include <string>

#include "shell/settings_config.h"
#include "transfer/link_recognition.h"
#include "transfer/run_settings.h"

// The service's domain and the home page. Built in from the build settings; tests hand the
// window other values (a loopback simulator) through its constructor.
struct TSettings {
  std::string ServiceDomain = kovaro::config::ServiceDomain;
  std::string HomePageUrl = kovaro::config::HomePageUrl;
  // The window's queue file; empty keeps the queue in memory only (the default, for tests).
  QString QueueFile;
  // The window's settings file (the speed limit); empty keeps them in memory only (the default,
  // for tests).
  QString ConfigFile;
  // The runs' time-outs and retry waits; its service domain is the one above.
  TRunSettings Run;
  // Every run saves its file under this path ("-": the standard output); empty: in the
  // download folder under the file's title.
  std::string OutputPath;
};

// The built-in values.
TSettings DefaultSettings();

// "$XDG_CONFIG_HOME/kovarodl/kovarodl.conf" (default ~/.config): the user's settings.
QString ConfigFilePath();

// The current directory followed by "/Pobrane Pliki", taken anew at every use.
QString DownloadFolder();

// What a run of a recognised link takes from the front end, into the download folder.
TRunInput RunInputFor(const std::string& linkText, const TLinkParts& parts,
                      const TSettings& settings);
