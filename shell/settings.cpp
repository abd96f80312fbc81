#include "shell/settings.h"

#include <QDir>

TSettings DefaultSettings() { return TSettings{}; }

QString ConfigFilePath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/kovarodl/kovarodl.conf");
}

QString DownloadFolder() {
  return QDir::currentPath() + QLatin1Char('/') +
         QString::fromUtf8(kovaro::config::DownloadFolderName);
}

TRunInput RunInputFor(const std::string& linkText, const TLinkParts& parts,
                      const TSettings& settings) {
  TRunInput input;
  input.LinkText = linkText;
  input.PageUrl = parts.PageUrl;
  input.LinkBaseUrl = parts.LinkBaseUrl;
  input.LinkKey = parts.LinkKey;
  input.Kind = parts.Kind;
  input.DownloadFolder = DownloadFolder().toStdString();
  input.Settings = settings.Run;
  input.Settings.ServiceDomain = settings.ServiceDomain;
  input.OutputPath = settings.OutputPath;
  return input;
}
