/*
 * Loads and saves the user's choices in an INI file through QSettings; a value that is missing or
 * unusable there keeps the fallback's. It also works out the settings file path and the default
 * download folder anew at each call, and builds a run's input from a recognised link and the
 * built-in settings.
 */
#include "shell/settings.h"

#include <QDir>
#include <QSettings>
#include <algorithm>

namespace {

const QString FolderKey = QStringLiteral("Download/Folder");
const QString SpeedLimitKey = QStringLiteral("Download/SpeedLimit");
const QString AtOnceKey = QStringLiteral("Download/AtOnce");
const QString ClipboardLinksKey = QStringLiteral("Download/ClipboardLinks");

}  // namespace

TSettings DefaultSettings() { return TSettings{}; }

QString ConfigFilePath() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say, and the home folder's .config is
  // used instead.
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/kovarodl/kovarodl.conf");
}

QString DownloadFolder() {
  return QDir::currentPath() + QLatin1Char('/') +
         QString::fromUtf8(kovaro::config::DownloadFolderName);
}

QString TUserSettings::DownloadFolderPath() const {
  return Folder.isEmpty() ? DownloadFolder() : Folder;
}

TUserSettings LoadUserSettings(const QString& file, const TUserSettings& fallback) {
  TUserSettings settings = fallback;
  if (file.isEmpty()) return settings;
  const QSettings stored(file, QSettings::IniFormat);
  // A relative folder would move with the folder the program is started in.
  const QString folder = stored.value(FolderKey).toString();
  // A missing key reads as an empty string, which is not absolute, so the fallback stays.
  // cleanPath turns "/a/b/../c/" into "/a/c".
  if (QDir::isAbsolutePath(folder)) settings.Folder = QDir::cleanPath(folder);
  bool ok = false;
  const qlonglong limit = stored.value(SpeedLimitKey).toLongLong(&ok);
  // A limit written by hand as a negative number means none, as it always has.
  if (ok) settings.SpeedLimit = std::max<qlonglong>(0, limit);
  const int atOnce = stored.value(AtOnceKey).toInt(&ok);
  // An out-of-range value such as 9 keeps the fallback's count rather than being clamped.
  if (ok && atOnce >= TUserSettings::MinAtOnce && atOnce <= TUserSettings::MaxAtOnce)
    settings.AtOnce = atOnce;
  const QVariant clipboard = stored.value(ClipboardLinksKey);
  // isValid tells a missing key apart from a stored false.
  if (clipboard.isValid()) settings.ClipboardLinks = clipboard.toBool();
  return settings;
}

bool SaveUserSettings(const QString& file, const TUserSettings& settings) {
  if (file.isEmpty()) return true;
  QSettings stored(file, QSettings::IniFormat);
  if (settings.Folder.isEmpty()) {
    // With the key gone, a later load keeps the fallback's folder.
    stored.remove(FolderKey);
  } else {
    stored.setValue(FolderKey, settings.Folder);
  }
  stored.setValue(SpeedLimitKey, QVariant::fromValue<qlonglong>(settings.SpeedLimit));
  stored.setValue(AtOnceKey, settings.AtOnce);
  stored.setValue(ClipboardLinksKey, settings.ClipboardLinks);
  stored.sync();
  // Only after sync does status report a failed write, for example AccessError on a file that
  // cannot be written.
  return stored.status() == QSettings::NoError;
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
  // The service domain of TSettings replaces whatever domain the run settings carried.
  input.Settings.ServiceDomain = settings.ServiceDomain;
  input.OutputPath = settings.OutputPath;
  return input;
}
