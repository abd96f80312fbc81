#pragma once

// Drives the real window (offscreen) through one run as a user would, and reads what the user
// and the process are left with.
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QString>
#include <QTest>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "shell/main_window.h"
#include "tests/support/window_controls.h"

namespace reliability {

struct TWindowOutcome {
  // How the run ended, as its Finished signal told.
  TRunOutcome End{TOutcomeKind::okInternalError, -1};
  QString Status;
  bool Ended = false;
  bool Idle = false;
  // Every entry named "*.part" in the download folder, whatever its kind.
  QStringList PartsLeft;
};

inline QString DownloadFolderPath() {
  return QDir::currentPath() + QStringLiteral("/Pobrane Pliki");
}

inline QStringList PartEntries() {
  QStringList names;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(DownloadFolderPath().toStdString(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
      names << QString::fromStdString(name);
    }
  }
  return names;
}

inline bool WindowIdle(TMainForm& form) {
  return !form.Busy() && Control<QPushButton>(form, "DownloadBtn")->isEnabled() &&
         !Control<QLineEdit>(form, "KovaroUrlEdit")->isReadOnly() &&
         form.ApplicationTitle() == form.BaseTitle();
}

// Pastes the link, presses the button, runs during() once the run has started, and waits for
// the run's end.
inline TWindowOutcome RunOnce(TMainForm& form, const QString& link, int limitMs = 60000,
                              const std::function<void(TMainForm&)>& during = {}) {
  TWindowOutcome outcome;
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(link);
  if (!Control<QPushButton>(form, "DownloadBtn")->isEnabled()) {
    outcome.Status = QStringLiteral("<link not recognised>");
    return outcome;
  }
  QTest::mouseClick(Control<QPushButton>(form, "DownloadBtn"), Qt::LeftButton);
  // The run may outlive this call when it does not end in time.
  auto end = std::make_shared<TRunOutcome>(outcome.End);
  QObject::connect(
      &form.Runner(), &TQueueRunner::RunEnded, &form,
      [end](const TRunOutcome& told, const QString&) { *end = told; }, Qt::SingleShotConnection);
  if (during) during(form);
  outcome.Ended = QTest::qWaitFor([&] { return !form.Busy(); }, limitMs);
  // Hand-overs posted before the end are all carried out by now; let any late one land too.
  QCoreApplication::processEvents();
  outcome.End = *end;
  outcome.Status = Control<QStatusBar>(form, "StatusBar1")->currentMessage();
  outcome.Idle = outcome.Ended && WindowIdle(form);
  outcome.PartsLeft = PartEntries();
  return outcome;
}

inline std::string ProcStatusField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

// Resident memory now, and its peak since the last ResetPeakRss(), in KiB.
inline std::int64_t RssKiB() { return std::strtoll(ProcStatusField("VmRSS").c_str(), nullptr, 10); }
inline std::int64_t PeakRssKiB() {
  return std::strtoll(ProcStatusField("VmHWM").c_str(), nullptr, 10);
}
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline int OpenFdCount() {
  int count = 0;
  std::error_code error;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd", error)) {
    ++count;
  }
  return count;
}

}  // namespace reliability
