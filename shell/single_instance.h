#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One copy per user and display: an flock on a lock file marks the first copy, and a local
// server of the same name takes the one message a later copy sends. The kernel drops the lock
// when the process ends, so a crashed first copy never blocks the next start.
class TSingleInstanceGuard : public QObject {
  Q_OBJECT

 public:
  // The lock file and the server socket are named after name, the user and the display, in dir.
  explicit TSingleInstanceGuard(const QString& name, const QString& dir = RuntimeDir());
  ~TSingleInstanceGuard() override;

  TSingleInstanceGuard(const TSingleInstanceGuard&) = delete;
  TSingleInstanceGuard& operator=(const TSingleInstanceGuard&) = delete;

  // Any outcome but a lock held by another copy counts as the first copy.
  bool IsFirst() const { return IsFirst_; }

  // The first copy listens so that later copies' connections succeed; their message is read
  // and ignored. Needs a QCoreApplication.
  void Listen();

  // A later copy sends its one message; waits at most timeoutMs for each step.
  bool Notify(int timeoutMs = 300) const;

  int MessagesReceived() const { return MessagesReceived_; }
  QString LockFilePath() const { return LockFilePath_; }
  QString ServerName() const { return ServerName_; }

  // $XDG_RUNTIME_DIR when it exists, else the temporary folder.
  static QString RuntimeDir();
  // Where the first copy named name listens, without taking the lock.
  static QString ServerNameFor(const QString& name, const QString& dir = RuntimeDir());

 signals:
  void MessageReceived();

 private:
  QString LockFilePath_;
  QString ServerName_;
  int LockFd_ = -1;
  bool IsFirst_ = true;
  int MessagesReceived_ = 0;
  QLocalServer* Server_ = nullptr;
};
