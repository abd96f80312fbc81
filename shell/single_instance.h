#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QTimer;

// What the first copy says of each link handed over, one byte a link.
enum THandOverAnswer : char { haTaken = '+', haDuplicate = '=', haRefused = '!' };

// One copy per user and display: an flock on a lock file marks the first copy, and a local
// server of the same name takes the messages a later copy sends, one for each link, and
// acknowledges each once it is safe. The kernel drops the lock when the process ends, so a
// crashed first copy never blocks the next start.
class TSingleInstanceGuard : public QObject {
  Q_OBJECT

 public:
  // The lock file and the server socket are named after name, the user and the display, in dir.
  // An empty dir (no safe folder) leaves the guard without effect: every copy counts as first.
  explicit TSingleInstanceGuard(const QString& name, const QString& dir = RuntimeDir());
  ~TSingleInstanceGuard() override;

  TSingleInstanceGuard(const TSingleInstanceGuard&) = delete;
  TSingleInstanceGuard& operator=(const TSingleInstanceGuard&) = delete;

  // Any outcome but a lock held by another copy counts as the first copy.
  bool IsFirst() const { return IsFirst_; }

  // The first copy listens so that later copies' connections succeed. A message is taken only
  // from a process of the accepted user, only whole, well formed and within MaxMessageSize.
  // Needs a QCoreApplication.
  void Listen();
  // The user whose messages are taken; the current one unless a test says otherwise.
  void SetAcceptedUid(uid_t uid) { AcceptedUid_ = uid; }
  // How the first copy makes the links it was told safe: whenSafe runs its callback once what
  // the messages so far carried is kept (the window's queue file synced); the messages are then
  // acknowledged. Without it a message is acknowledged as soon as it is taken.
  void AcknowledgeWhenSafe(std::function<void(std::function<void()>)> whenSafe) {
    WhenSafe_ = std::move(whenSafe);
  }

  // A later copy sends a message for each link (an empty one carries none), all on one
  // connection, and waits until the first copy has acknowledged them: returns how many it did,
  // in order. Waits at most timeoutMs for connecting and sending, AcknowledgementTimeoutMs for
  // each acknowledgement. A link that OutsideLink rejects, or one beyond the size limit, is
  // left out of its message.
  int HandOver(const QStringList& links, int timeoutMs = 300) const {
    const auto answers = HandOverTo(ServerName_, links, timeoutMs, false);
    return answers ? static_cast<int>(answers->size()) : 0;
  }
  // The same without the guard, for a sender that must not take the lock: the answers that came,
  // one a link in order (THandOverAnswer); nullopt when nobody listens at serverName. Links from
  // the browser are answered by the taker set with TakeBrowserLinks and may start at once.
  static std::optional<QByteArray> HandOverTo(const QString& serverName, const QStringList& links,
                                              int timeoutMs, bool fromBrowser);
  bool Notify(const QString& link, int timeoutMs = 300) const {
    return HandOver({link}, timeoutMs) == 1;
  }
  bool Notify(int timeoutMs = 300) const { return Notify(QString(), timeoutMs); }

  // Answers each link from the browser; without it they are refused.
  void TakeBrowserLinks(std::function<char(const QString& link)> taker) {
    BrowserTaker_ = std::move(taker);
  }

  int MessagesReceived() const { return MessagesReceived_; }
  QString LockFilePath() const { return LockFilePath_; }
  QString ServerName() const { return ServerName_; }

  // $XDG_RUNTIME_DIR when it exists; else the private folder kovarodl-<uid> in the temporary
  // folder; when that name is taken by something unsafe, the private folder kovarodl in the
  // user's cache folder; empty when neither is safe.
  static QString RuntimeDir();
  // The guard's name with the user and the display: what is kept once per guard is named so.
  static QString KeyFor(const QString& name);
  // Where the first copy named name listens, without taking the lock.
  static QString ServerNameFor(const QString& name, const QString& dir = RuntimeDir());
  // Creates path with mode 0700 when it is missing; returns it only when it is a directory, not
  // a symbolic link, owned by owner, with mode exactly 0700; else empty.
  static QString PrivateFolder(const QString& path, uid_t owner = ::getuid());

  static constexpr qsizetype MaxMessageSize = 8192;
  // The longest link that fits a message under either header.
  static constexpr qsizetype MaxLinkSize = MaxMessageSize - 32;
  // A sender that neither sends nor waits for an acknowledgement for this long is dropped.
  static constexpr int MessageTimeoutMs = 2000;
  // A first copy that acknowledges nothing for this long has not taken the rest.
  static constexpr int AcknowledgementTimeoutMs = 20000;

 signals:
  // link is empty when the later copy was started without one.
  void MessageReceived(const QString& link);

 private:
  // What is kept of a later copy's connection.
  struct TConnection {
    // Bytes of messages not yet whole.
    QByteArray Received;
    // Messages taken and not yet acknowledged.
    int Unacknowledged = 0;
    QTimer* Idle = nullptr;
  };
  // Messages taken in one turn of the event loop, from all senders together: thousands of links
  // must not hold up the window.
  static constexpr int MessagesPerTurn = 16;

  void Accept(QLocalSocket* socket);
  // Takes the whole messages that have come, a few in one turn of the event loop.
  void Receive(QLocalSocket* socket, const std::shared_ptr<TConnection>& connection);
  // The answer to one message: the browser's taker's, or taken.
  char Answer(const QString& link, bool fromBrowser);
  // Sends the answers to taken messages on socket once they are safe.
  void Acknowledge(QLocalSocket* socket, const QByteArray& answers,
                   const std::shared_ptr<TConnection>& connection);

  QString LockFilePath_;
  QString ServerName_;
  int LockFd_ = -1;
  bool IsFirst_ = true;
  int MessagesReceived_ = 0;
  // Taken in this turn of the event loop.
  int TakenThisTurn_ = 0;
  uid_t AcceptedUid_ = ::getuid();
  std::function<void(std::function<void()>)> WhenSafe_;
  std::function<char(const QString&)> BrowserTaker_;
  QLocalServer* Server_ = nullptr;
};
