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
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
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

// Links from the browser come under a header of their own: they are answered one by one.
const QByteArray BrowserHeader = QByteArrayLiteral("KovaroDL browser\n");

// The header bytes starts with; empty while bytes may still become either; malformed is set when
// it can become neither.
QByteArray HeaderOf(const QByteArray& bytes, bool& malformed) {
  bool possible = false;
  for (const QByteArray& header : {Header, BrowserHeader}) {
    const qsizetype common = std::min(bytes.size(), header.size());
    if (bytes.left(common) != header.left(common)) continue;
    if (bytes.size() >= header.size()) return header;
    possible = true;
  }
  malformed = !possible;
  return {};
}

// Takes the first whole message off the front of bytes. False while it is incomplete or when it
// is malformed (malformed is set); a sender may send several messages one after another.
bool TakeMessage(QByteArray& bytes, QString& link, bool& fromBrowser, bool& malformed) {
  const QByteArray header = HeaderOf(bytes, malformed);
  if (header.isEmpty() || bytes.size() == header.size()) return false;
  const qsizetype end = bytes.indexOf('\n', header.size());
  if (end < 0) {
    malformed = bytes.size() > TSingleInstanceGuard::MaxMessageSize;
    return false;
  }
  if (end + 1 > TSingleInstanceGuard::MaxMessageSize) {
    malformed = true;
    return false;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes.mid(header.size(), end - header.size()));
  if (decoder.hasError() || text != OutsideLink(text)) {
    malformed = true;
    return false;
  }
  bytes.remove(0, end + 1);
  link = std::move(text);
  fromBrowser = header == BrowserHeader;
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
  // A sender that says nothing for this long is dropped, unless it waits for this copy to make
  // its links safe: a busy window is no fault of the sender's.
  auto connection = std::make_shared<TConnection>();
  connection->Idle = new QTimer(socket);
  connection->Idle->setSingleShot(true);
  connection->Idle->start(MessageTimeoutMs);
  connect(connection->Idle, &QTimer::timeout, socket, [socket, connection] {
    if (connection->Unacknowledged > 0) return;
    socket->abort();
    socket->deleteLater();
  });
  connect(socket, &QLocalSocket::readyRead, this,
          [this, socket, connection] { Receive(socket, connection); });
}

void TSingleInstanceGuard::Receive(QLocalSocket* socket,
                                   const std::shared_ptr<TConnection>& connection) {
  connection->Idle->start();
  // The count starts again on the next turn.
  if (TakenThisTurn_ == 0) QTimer::singleShot(0, this, [this] { TakenThisTurn_ = 0; });
  QByteArray answers;
  bool malformed = false;
  bool fromBrowser = false;
  QString link;
  while (TakenThisTurn_ < MessagesPerTurn) {
    if (TakeMessage(connection->Received, link, fromBrowser, malformed)) {
      ++TakenThisTurn_;
      ++MessagesReceived_;
      answers += Answer(link, fromBrowser);
      continue;
    }
    if (malformed || socket->bytesAvailable() == 0) break;
    // One byte beyond the limit is enough to tell a message that is too long.
    connection->Received.append(socket->read(MaxMessageSize + 1 - connection->Received.size()));
  }
  if (!answers.isEmpty()) Acknowledge(socket, answers, connection);
  if (malformed) {
    socket->disconnect(this);
    // What was acknowledged goes before the connection.
    socket->flush();
    socket->abort();
    socket->deleteLater();
  } else if (TakenThisTurn_ >= MessagesPerTurn) {
    // The rest on a later turn.
    QTimer::singleShot(0, socket, [this, socket, connection] { Receive(socket, connection); });
  }
}

char TSingleInstanceGuard::Answer(const QString& link, bool fromBrowser) {
  if (!fromBrowser) {
    emit MessageReceived(link);
    return haTaken;
  }
  return BrowserTaker_ ? BrowserTaker_(link) : char(haRefused);
}

void TSingleInstanceGuard::Acknowledge(QLocalSocket* socket, const QByteArray& answers,
                                       const std::shared_ptr<TConnection>& connection) {
  const int taken = static_cast<int>(answers.size());
  connection->Unacknowledged += taken;
  auto done = [socket = QPointer<QLocalSocket>(socket), taken, answers, connection] {
    if (socket.isNull()) return;
    connection->Unacknowledged -= taken;
    socket->write(answers);
    if (connection->Unacknowledged == 0) connection->Idle->start();
  };
  if (WhenSafe_) {
    WhenSafe_(std::move(done));
  } else {
    done();
  }
}

std::optional<QByteArray> TSingleInstanceGuard::HandOverTo(const QString& serverName,
                                                           const QStringList& links, int timeoutMs,
                                                           bool fromBrowser) {
  if (serverName.isEmpty()) return std::nullopt;
  const QByteArray& header = fromBrowser ? BrowserHeader : Header;
  QByteArray messages;
  for (const QString& link : links) {
    QByteArray message = header + OutsideLink(link).toUtf8() + '\n';
    if (message.size() > MaxMessageSize) message = header + '\n';
    messages += message;
  }
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(timeoutMs)) return std::nullopt;
  socket.write(messages);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(timeoutMs)) return QByteArray();
  }
  // Each answer comes once the link it stands for is safe with the first copy.
  QByteArray answers;
  while (answers.size() < links.size() &&
         (socket.bytesAvailable() > 0 || socket.waitForReadyRead(AcknowledgementTimeoutMs))) {
    const QByteArray bytes = socket.readAll();
    const bool wellFormed = std::all_of(bytes.begin(), bytes.end(), [](char c) {
      return c == haTaken || c == haDuplicate || c == haRefused;
    });
    if (!wellFormed) break;
    answers += bytes;
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return answers.left(links.size());
}
