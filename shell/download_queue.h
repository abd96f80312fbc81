#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>

#include "transfer/run_outcome.h"

// The links the window downloads one after another, with what became of each. It is kept in a
// small file, rewritten whole and atomically after every change, so that a crash loses nothing.
class TDownloadQueue : public QObject {
  Q_OBJECT

 public:
  enum TState { qsWaiting, qsDownloading, qsDone, qsFailed, qsCancelled };

  struct TEntry {
    // Stays with the entry while it is in the queue, across restarts too.
    std::uint64_t Id = 0;
    QString Link;
    // Absolute: where the download goes, whatever the current directory is later.
    QString Folder;
    TState State = qsWaiting;
    // How its last download ended, for qsDone and qsFailed; the text is made when shown.
    TRunOutcome Outcome{TOutcomeKind::okSuccess};
    // The failure as an older queue file wrote it, already a text; shown as it stands.
    QString ReasonText;
    // The file's size once announced, else -1; the percentage while downloading, else -1.
    std::int64_t Size = -1;
    int Percent = -1;
  };

  // An empty path keeps the queue in memory only.
  explicit TDownloadQueue(QString path = {}, QObject* parent = nullptr);

  // Far beyond any real queue; a larger file is damaged and would cost its size many times over.
  static constexpr qint64 MaxQueueFileBytes = 64 * 1024 * 1024;

  enum TLoadResult { lrEmpty, lrLoaded, lrDamaged };
  // Reads the file: a download that was running is waiting again, first in the queue. A file
  // that cannot be read as a queue, or is larger than MaxQueueFileBytes, is renamed aside
  // (SetAsidePath) and the queue is empty.
  TLoadResult Load();
  QString Path() const { return Path_; }
  QString SetAsidePath() const { return SetAside_; }

  const QVector<TEntry>& Entries() const { return Entries_; }
  int Count() const { return static_cast<int>(Entries_.size()); }
  int WaitingCount() const;
  // The index of the first waiting link, -1 when none waits.
  int NextWaiting() const;
  // The index of the link being downloaded, -1 when none is.
  int Current() const;
  // The index of the entry with this id, -1 when it has gone.
  int IndexOf(std::uint64_t id) const;

  // Adds a link at the end (at the front of the waiting ones when first), unless the same link
  // already waits; returns its index, or -1 when it was waiting already.
  int Add(const QString& link, const QString& folder, bool first = false);
  void Start(int index);
  void SetProgress(int index, std::int64_t size, int percent);
  void Finish(int index, const TRunOutcome& outcome);
  // Only a link that is not being downloaded is removed.
  void Remove(int index);
  // A failed or cancelled link waits again, at the end.
  void Retry(int index);
  void ClearFinished();
  void ClearWaiting();

  // The text of a state as the page "Kolejka" shows it.
  static QString StateText(const TEntry& entry);

 signals:
  void Changed();

 private:
  // Writes the file (a temporary one, synced, renamed over it) and tells the change.
  void Save();

  // Gives the entry the next free id.
  void Number(TEntry& entry);

  QString Path_;
  QString SetAside_;
  QVector<TEntry> Entries_;
  std::uint64_t NextId_ = 1;
};

// "$XDG_STATE_HOME/kovarodl/<key>.queue" (default ~/.local/state): one queue for each
// single-instance guard, named after the guard's key.
QString QueueFilePath(const QString& instanceKey);

// "Pobrano 5 plików, 1 nie udało się": the end of a queue of several downloads.
QString QueueSummary(int done, int failed);
