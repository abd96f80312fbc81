#pragma once

// Downloads from the service simulator in the suites that drive a front end: the settings and
// links that reach it, and the bytes a downloaded file must hold. Header only: the library of
// this folder stays free of Qt.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <string>

#include "shell/settings.h"
#include "tools/service_sim/service_sim.h"

namespace sim_downloads {

// Links to 127.0.0.1:port are recognised under this domain, and reach the port with no name
// lookup.
inline TSettings Settings(std::uint16_t port, const TRunSettings& run = {}) {
  TSettings settings;
  settings.ServiceDomain = "0.0.1:" + std::to_string(port);
  settings.Run = run;
  return settings;
}

inline QString Link(std::uint16_t port, const QString& kind, const QString& key,
                    const QString& title) {
  return QStringLiteral("http://127.0.0.1:%1/%2/%3/%4").arg(port).arg(kind, key, title);
}

// The simulator's content of a generated key.
inline QByteArray Generated(const std::string& key, std::size_t size) {
  QByteArray content(static_cast<qsizetype>(size), '\0');
  kovaro::sim::FillContent(key, 0, content.data(), size);
  return content;
}

inline QByteArray FileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace sim_downloads
