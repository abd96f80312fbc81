/*
 * Reports download progress on the desktop's launcher entry and posts notifications over a D-Bus
 * session bus, never blocking on an answer. SessionBusAddress picks the address. Each instance
 * opens its own named connection the first time it is used, and every later send goes through that
 * name. ShowProgress and ClearProgress share ShownPercent_ so that only changes are sent, and the
 * destructor hides any shown progress before it closes the connection. Notify first asks the
 * server for its capabilities and sends the notification only from the reply's handler.
 */
#include "shell/desktop_services.h"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QStringList>
#include <QVariantMap>
#include <atomic>

#include "shell/settings_config.h"

namespace {

// Update signals go out from this object path under the launcher entry interface; the entry they
// change is named by ApplicationUri in the signal's arguments.
const QString LauncherEntryPath = QStringLiteral("/org/example/kovarodl/LauncherEntry");
const QString LauncherEntryInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopEntryName = QString::fromUtf8(kovaro::config::ApplicationId);
// A notification server that hangs must not keep a call open for the bus's 25 seconds.
constexpr int CallTimeoutMs = 5000;

// Bytes outside the unescaped set of a D-Bus address value become %XX.
QString EscapeAddressValue(const QByteArray& bytes) {
  // Each escaped byte becomes two lowercase hex digits. A space, 0x20, gives b >> 4 = 2 and b &
  // 0x0F = 0, so "%20"; a path like /run/user/1000/bus passes unchanged.
  static const char hex[] = "0123456789abcdef";
  QString out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' ||
        b == '_' || b == '/' || b == '.' || b == '\\' || b == '*') {
      out += QLatin1Char(ch);
    } else {
      out += QLatin1Char('%');
      out += QLatin1Char(hex[b >> 4]);
      out += QLatin1Char(hex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace

// The desktop entry's id as a URI, the first argument of each launcher entry Update.
const QString TDesktopServices::ApplicationUri =
    QStringLiteral("application://") + DesktopEntryName + QStringLiteral(".desktop");

QString TDesktopServices::SessionBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  // "disabled:" says there is no bus; nothing need be started to learn that.
  if (address.startsWith(QLatin1String("disabled:"))) return {};
  if (!address.isEmpty()) return address;
  // A session of the service manager has its bus here without setting the variable; anything
  // else would leave the library to "autolaunch" a bus of its own.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return {};
  // encodeName gives the bytes the file system uses, so stat and the escaped address see the same
  // path.
  const QByteArray path = QFile::encodeName(runtime + QStringLiteral("/bus"));
  struct stat info {};
  // Only a socket there counts as a bus; a missing file or a file of any other kind gives no
  // address.
  if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  return QStringLiteral("unix:path=") + EscapeAddressValue(path);
}

TDesktopServices::TDesktopServices(const QString& busAddress, QObject* parent)
    : QObject(parent), Address_(busAddress) {
  // Each instance gets its own connection name (kovarodl-desktop-1, -2, ...), so two instances
  // never share or close each other's connection; the counter is atomic in case instances are made
  // on different threads.
  static std::atomic<int> serial{0};
  ConnectionName_ = QStringLiteral("kovarodl-desktop-%1").arg(++serial);
}

TDesktopServices::~TDesktopServices() {
  // Without a connection there is nothing to hide or close; ClearProgress itself sends only when a
  // percent is shown.
  if (!Connected_) return;
  ClearProgress();
  QDBusConnection::disconnectFromBus(ConnectionName_);
}

bool TDesktopServices::Connect() {
  // Only the first call tries the bus and later calls return its result, so a missing bus costs
  // one attempt.
  if (Tried_) return Connected_;
  Tried_ = true;
  if (Address_.isEmpty()) return false;
  const QDBusConnection bus = QDBusConnection::connectToBus(Address_, ConnectionName_);
  Connected_ = bus.isConnected();
  // connectToBus keeps the name registered even when it fails, so the name is released here.
  if (!Connected_) QDBusConnection::disconnectFromBus(ConnectionName_);
  return Connected_;
}

void TDesktopServices::SendLauncherEntry(double progress, bool visible) {
  if (!Connect()) return;
  QDBusMessage signal = QDBusMessage::createSignal(LauncherEntryPath, LauncherEntryInterface,
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  signal << ApplicationUri << properties;
  QDBusConnection(ConnectionName_).send(signal);
}

void TDesktopServices::ShowProgress(std::int64_t position, std::int64_t maximum) {
  // A zero or unknown maximum shows nothing; position is clamped into 0..maximum.
  if (maximum <= 0) return;
  if (position < 0) position = 0;
  if (position > maximum) position = maximum;
  const double fraction = static_cast<double>(position) / static_cast<double>(maximum);
  // Truncated, not rounded: 1234 of 10000 gives 12, and 1299 of 10000 also gives 12, so the second
  // call sends nothing.
  const int percent = static_cast<int>(fraction * 100.0);
  if (percent == ShownPercent_) return;
  ShownPercent_ = percent;
  SendLauncherEntry(fraction, true);
}

void TDesktopServices::ClearProgress() {
  // -1 means the progress is already hidden. Resetting it before sending makes the next
  // ShowProgress send, even at the same percent.
  if (ShownPercent_ < 0) return;
  ShownPercent_ = -1;
  SendLauncherEntry(0.0, false);
}

void TDesktopServices::Notify(const QString& summary, const QString& body) {
  if (!Connect()) return;
  const QDBusConnection bus(ConnectionName_);
  // The capabilities tell whether the body is read as markup; a bus without the service
  // answers with an error and nothing more is sent.
  const QDBusMessage query =
      QDBusMessage::createMethodCall(NotificationsService, NotificationsPath, NotificationsService,
                                     QStringLiteral("GetCapabilities"));
  // The watcher is parented to this object, so it is deleted with it if no reply ever comes.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(query, CallTimeoutMs), this);
  // The handler keeps the connection's name rather than this, and reopens the connection by that
  // name to send.
  const QString name = ConnectionName_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [name, summary, body](QDBusPendingCallWatcher* call) {
            // deleteLater, because the watcher is still emitting finished.
            call->deleteLater();
            const QDBusPendingReply<QStringList> capabilities = *call;
            if (capabilities.isError()) return;
            const bool markup = capabilities.value().contains(QStringLiteral("body-markup"));
            QDBusMessage notify =
                QDBusMessage::createMethodCall(NotificationsService, NotificationsPath,
                                               NotificationsService, QStringLiteral("Notify"));
            QVariantMap hints;
            hints.insert(QStringLiteral("desktop-entry"), DesktopEntryName);
            // Arguments in the notification specification's order: application name, replaces id 0
            // for a new notification, icon, summary, body, no actions, hints, and -1 for the
            // server's default expiry.
            notify << QStringLiteral("KovaroDL") << 0u << DesktopEntryName << summary
                   << (markup ? body.toHtmlEscaped() : body) << QStringList() << hints
                   << static_cast<qint32>(-1);
            // The answer (the notification's id) is of no use.
            QDBusConnection(name).asyncCall(notify, CallTimeoutMs);
          });
}
