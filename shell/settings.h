#pragma once

#include <QString>
#include <string>

#include "shell/settings_config.h"

// The service's domain and the home page. Built in from the build settings; tests hand the
// window other values (a loopback simulator) through its constructor.
struct TSettings {
  std::string ServiceDomain = kovaro::config::ServiceDomain;
  std::string HomePageUrl = kovaro::config::HomePageUrl;
};

// The built-in values.
TSettings DefaultSettings();

// The current directory followed by "/Pobrane Pliki", taken anew at every use.
QString DownloadFolder();
