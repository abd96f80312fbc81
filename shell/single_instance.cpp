#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>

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
  return QDir(dir).filePath(QStringLiteral("%1-%2-%3")
                                .arg(name)
                                .arg(static_cast<qulonglong>(getuid()))
                                .arg(DisplayKey()));
}

const QByteArray Message = QByteArrayLiteral("KovaroDL\n");

}  // namespace

QString TSingleInstanceGuard::RuntimeDir() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
  return QDir::tempPath();
}

QString TSingleInstanceGuard::ServerNameFor(const QString& name, const QString& dir) {
  return BasePath(name, dir) + QStringLiteral(".sock");
}

TSingleInstanceGuard::TSingleInstanceGuard(const QString& name, const QString& dir) {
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
  if (!IsFirst_ || Server_) return;
  Server_ = new QLocalServer(this);
  Server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, this copy owns the name; a socket left by a crashed copy goes.
  QLocalServer::removeServer(ServerName_);
  if (!Server_->listen(ServerName_)) return;
  connect(Server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = Server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->readAll().isEmpty()) return;
        ++MessagesReceived_;
        emit MessageReceived();
      });
    }
  });
}

bool TSingleInstanceGuard::Notify(int timeoutMs) const {
  QLocalSocket socket;
  socket.connectToServer(ServerName_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(Message);
  const bool written = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return written;
}
