#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

// Progress on the taskbar or dock and notifications, through the session bus. Every call is
// sent without waiting for an answer; without a session bus, or without a service that
// answers, nothing happens and nothing is printed.
class TDesktopServices : public QObject {
  Q_OBJECT

 public:
  // busAddress empty: the session bus named by the environment, if there is one.
  explicit TDesktopServices(const QString& busAddress = SessionBusAddress(),
                            QObject* parent = nullptr);
  ~TDesktopServices() override;

  TDesktopServices(const TDesktopServices&) = delete;
  TDesktopServices& operator=(const TDesktopServices&) = delete;

  // Sent only when the whole percent changes, so a fast transfer does not flood the bus.
  void ShowProgress(std::int64_t position, std::int64_t maximum);
  // Hides the progress; sent only when progress was shown.
  void ClearProgress();
  // The summary and body are plain text; they are escaped when the server reads markup.
  void Notify(const QString& summary, const QString& body);

  // $DBUS_SESSION_BUS_ADDRESS, else the per-user bus in $XDG_RUNTIME_DIR, else empty. Never an
  // address that would start a bus of its own.
  static QString SessionBusAddress();

  static const QString ApplicationUri;

 private:
  // Connects on first use; false when there is no bus.
  bool Connect();
  void SendLauncherEntry(double progress, bool visible);

  QString Address_;
  QString ConnectionName_;
  bool Tried_ = false;
  bool Connected_ = false;
  // The percent shown on the launcher entry; -1 while hidden.
  int ShownPercent_ = -1;
};
