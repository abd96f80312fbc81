#pragma once

// Downloads from the service simulator in the suites that drive a front end: the settings and
// links that reach it, and the bytes a downloaded file must hold. Header only: the library of
// this folder stays free of Qt.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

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

// The simulator that the suites driving a front end download from: "slow-" files paced in
// pieces of 16 KiB every 15 ms, so that a test catches a download in its middle, started on a
// free loopback port with the files the suite names (key and size). Port() is 0 when it could
// not start; a suite asserts that before its tests.
class TSimFixture : public kovaro::sim::TServiceSim {
 public:
  explicit TSimFixture(std::initializer_list<std::pair<const char*, std::uint64_t>> files)
      : TServiceSim(kovaro::sim::TSimOptions{16384, 15}) {
    for (const auto& [key, size] : files) AddGenerated(key, size);
    Start(0);
  }

  QString Link(const QString& kind, const QString& key, const QString& title) const {
    return sim_downloads::Link(Port(), kind, key, title);
  }
  TSettings Settings(const TRunSettings& run = {}) const {
    return sim_downloads::Settings(Port(), run);
  }
};

inline QByteArray FileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace sim_downloads
