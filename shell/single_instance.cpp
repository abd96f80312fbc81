#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <cerrno>
#include <memory>

#include "shell/outside_link.h"

namespace {

// A display name may hold characters that do not belong in a file name.
QString DisplayKey() {
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) display = QStringLiteral("none");
  for (QChar& c : display) {
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.') &&
        c != QLatin1Char('-'))
      c = QLatin1Char('_');
  }
  return display;
}

QString BasePath(const QString& name, const QString& dir) {
  return QDir(dir).filePath(TSingleInstanceGuard::KeyFor(name));
}

// A message is the header, the link (possibly empty) and a line break.
const QByteArray Header = QByteArrayLiteral("KovaroDL\n");

// The user of the process at the other end of a local socket; -1 when it cannot be told.
long long PeerUid(qintptr fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (fd < 0 ||
      ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return -1;
  }
  return credentials.uid;
}

// The link of a whole message; false while the message is incomplete or when it is malformed
// (malformed is set).
bool ParseMessage(const QByteArray& bytes, QString& link, bool& malformed) {
  const qsizetype common = std::min(bytes.size(), Header.size());
  if (bytes.left(common) != Header.left(common)) {
    malformed = true;
    return false;
  }
  if (bytes.size() <= Header.size()) return false;
  const qsizetype end = bytes.indexOf('\n', Header.size());
  if (end < 0) return false;
  if (end != bytes.size() - 1) {
    malformed = true;
    return false;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes.mid(Header.size(), end - Header.size()));
  if (decoder.hasError() || text != OutsideLink(text)) {
    malformed = true;
    return false;
  }
  link = std::move(text);
  return true;
}

}  // namespace

QString TSingleInstanceGuard::PrivateFolder(const QString& path, uid_t owner) {
  if (path.isEmpty()) return {};
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) return {};
  if (!S_ISDIR(info.st_mode) || info.st_uid != owner || (info.st_mode & 07777) != 0700) return {};
  return path;
}

QString TSingleInstanceGuard::RuntimeDir() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
  // Anyone may create names in the temporary folder: only a folder of our own is used there.
  const QString temp = PrivateFolder(
      QDir::temp().filePath(QStringLiteral("kovarodl-%1").arg(static_cast<qulonglong>(getuid()))));
  if (!temp.isEmpty()) return temp;
  // Another user holds that name; the home folder is out of their reach.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty() || !QDir().mkpath(cache)) return {};
  return PrivateFolder(QDir(cache).filePath(QStringLiteral("kovarodl")));
}

QString TSingleInstanceGuard::KeyFor(const QString& name) {
  return QStringLiteral("%1-%2-%3")
      .arg(name)
      .arg(static_cast<qulonglong>(getuid()))
      .arg(DisplayKey());
}

QString TSingleInstanceGuard::ServerNameFor(const QString& name, const QString& dir) {
  if (dir.isEmpty()) return {};
  return BasePath(name, dir) + QStringLiteral(".sock");
}

TSingleInstanceGuard::TSingleInstanceGuard(const QString& name, const QString& dir) {
  if (dir.isEmpty()) return;
  LockFilePath_ = BasePath(name, dir) + QStringLiteral(".lock");
  ServerName_ = ServerNameFor(name, dir);
  // Close-on-exec: a file manager or browser started by this copy must not inherit the lock.
  LockFd_ = ::open(QFile::encodeName(LockFilePath_).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (LockFd_ < 0) return;
  int rc;
  do {
    rc = ::flock(LockFd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EWOULDBLOCK) IsFirst_ = false;
}

TSingleInstanceGuard::~TSingleInstanceGuard() {
  if (Server_) Server_->close();
  if (LockFd_ >= 0) ::close(LockFd_);
}

void TSingleInstanceGuard::Listen() {
  if (!IsFirst_ || Server_ || ServerName_.isEmpty()) return;
  Server_ = new QLocalServer(this);
  Server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, this copy owns the name; a socket left by a crashed copy goes.
  QLocalServer::removeServer(ServerName_);
  if (!Server_->listen(ServerName_)) return;
  connect(Server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = Server_->nextPendingConnection()) Accept(socket);
  });
}

void TSingleInstanceGuard::Accept(QLocalSocket* socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  if (PeerUid(socket->socketDescriptor()) != static_cast<long long>(AcceptedUid_)) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  QTimer::singleShot(MessageTimeoutMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  auto received = std::make_shared<QByteArray>();
  connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
    // One byte beyond the limit is enough to tell a message that is too long.
    received->append(socket->read(MaxMessageSize + 1 - received->size()));
    QString link;
    bool malformed = received->size() > MaxMessageSize;
    const bool whole = !malformed && ParseMessage(*received, link, malformed);
    if (malformed) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    if (!whole) return;
    // Nothing more is read from this sender.
    received->clear();
    socket->disconnect(this);
    socket->disconnectFromServer();
    ++MessagesReceived_;
    emit MessageReceived(link);
  });
}

bool TSingleInstanceGuard::Notify(const QString& link, int timeoutMs) const {
  if (ServerName_.isEmpty()) return false;
  QByteArray message = Header + OutsideLink(link).toUtf8() + '\n';
  if (message.size() > MaxMessageSize) message = Header + '\n';
  QLocalSocket socket;
  socket.connectToServer(ServerName_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(message);
  const bool written = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return written;
}
