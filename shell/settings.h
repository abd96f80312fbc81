#pragma once

#include <QString>
#include <cstdint>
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

// What the user chooses in the window, kept in kovarodl.conf between sessions. The window reads
// and writes these only through LoadUserSettings and SaveUserSettings.
struct TUserSettings {
  static constexpr int MinAtOnce = 1;
  static constexpr int MaxAtOnce = 5;
  static constexpr int DefaultAtOnce = 3;

  // The folder new downloads go to; empty: the default one, DownloadFolder().
  QString Folder;
  // Bytes a second for everything that runs; 0: none.
  std::int64_t SpeedLimit = 0;
  // How many downloads of the queue run together.
  int AtOnce = DefaultAtOnce;
  // Service links copied in other programs join the queue.
  bool ClipboardLinks = false;

  // The chosen folder, else the default one.
  QString DownloadFolderPath() const;
  bool operator==(const TUserSettings&) const = default;
};

// The settings kept in file; a value missing or out of its range there is taken from fallback.
// An empty file name keeps the settings in memory only: fallback is the answer.
TUserSettings LoadUserSettings(const QString& file, const TUserSettings& fallback = {});
// False when the file cannot be written; an empty file name writes nothing.
bool SaveUserSettings(const QString& file, const TUserSettings& settings);

// "$XDG_CONFIG_HOME/kovarodl/kovarodl.conf" (default ~/.config): the user's settings.
QString ConfigFilePath();

// The current directory followed by "/Pobrane Pliki", taken anew at every use.
QString DownloadFolder();

// What a run of a recognised link takes from the front end, into the download folder.
TRunInput RunInputFor(const std::string& linkText, const TLinkParts& parts,
                      const TSettings& settings);
