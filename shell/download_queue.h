#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/run_outcome.h"

class QTimer;
class THandOver;

// The links the window downloads one after another, with what became of each. It is kept in a
// small file, rewritten whole and atomically: the changes of one turn of the event loop are
// written together, on a thread of their own, so a long queue never holds up the window.
class TDownloadQueue : public QObject {
  Q_OBJECT

 public:
  // Paused: stopped by the user to go on later, its bytes kept; while held it waits for the user,
  // and the queue goes on without it.
  enum TState { qsWaiting, qsDownloading, qsDone, qsFailed, qsCancelled, qsPaused };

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
    // Restored from the file, or paused: it waits for the user's "Pobierz" on the page "Kolejka"
    // and never starts by itself. Not kept in the file: whatever waits there is restored.
    bool Held = false;
    // Changes with every change of the entry, so a view redraws only what moved.
    std::uint64_t Revision = 0;
  };

  // An empty path keeps the queue in memory only.
  explicit TDownloadQueue(QString path = {}, QObject* parent = nullptr);
  // Waits for the save under way and writes what it did not cover.
  ~TDownloadQueue() override;
  TDownloadQueue(const TDownloadQueue&) = delete;
  TDownloadQueue& operator=(const TDownloadQueue&) = delete;

  // Far beyond any real queue; a larger file is damaged and would cost its size many times over.
  static constexpr qint64 MaxQueueFileBytes = 64 * 1024 * 1024;

  enum TLoadResult { lrEmpty, lrLoaded, lrDamaged };
  // Reads the file: a download that was running is waiting again, first in the queue, and the
  // offered link follows it; every waiting and paused entry is held. A file that cannot be read as
  // a queue, is no regular file, or is larger than MaxQueueFileBytes, is renamed aside
  // (SetAsidePath) and the queue is empty. Neither the file nor its folder is followed through a
  // symbolic link.
  TLoadResult Load();
  // The entries the last Load left out because they name a state or an outcome this program does
  // not know (a later version wrote them).
  int Skipped() const { return Skipped_; }
  QString Path() const { return Path_; }
  QString SetAsidePath() const { return SetAside_; }

  const QVector<TEntry>& Entries() const { return Entries_; }
  int Count() const { return static_cast<int>(Entries_.size()); }
  // The waiting links, held ones included.
  int WaitingCount() const;
  // The index of the next link that may start by itself: a paused one that is not held first,
  // then the first waiting one; -1 when none. A held paused link waits for the user alone.
  int NextWaiting() const;
  // The index of the first paused link, -1 when none.
  int Paused() const;
  // The index of the link being downloaded, -1 when none is.
  int Current() const;
  // The index of the entry with this id, -1 when it has gone.
  int IndexOf(std::uint64_t id) const;

  // Adds a link at the end (at the front of the waiting ones when first), unless the same link
  // already waits; returns its index, or -1 when it was waiting already (a held one is let go:
  // it was handed over again).
  int Add(const QString& link, const QString& folder, bool first = false);
  // The restored links may start by themselves from now on.
  void Release();
  // A link from outside that waits in the link field for the user, not yet in the queue: kept in
  // the file all the same, so a crash loses it no more than a queued link. Empty: none.
  void SetOffered(const QString& link, const QString& folder = {});
  QString Offered() const { return Offered_.first; }
  void Start(int index);
  void SetProgress(int index, std::int64_t size, int percent);
  void Finish(int index, const TRunOutcome& outcome);
  // Only a link that is not being downloaded is removed.
  void Remove(int index);
  // A failed or cancelled link waits again, at the end.
  void Retry(int index);
  void ClearFinished();
  // Removes the waiting and the paused links.
  void ClearWaiting();

  // Runs done once every change made so far has been written and synced, or its save has
  // failed; at once when nothing is left to write.
  void WhenSaved(std::function<void()> done);
  // Writes what is not on the disk yet, waiting for it; false when the save failed.
  bool Flush();
  // The index of the first entry that may have changed since the last call (entries may have
  // come or gone from there on), so a view of a long queue redraws only that far.
  int TakeChangedFrom() { return std::exchange(ChangedFrom_, std::numeric_limits<int>::max()); }
  // A change waits to be written or is being written (a failed save is not tried again before
  // the next change).
  bool SavePending() const { return Saving_ || Changes_ > Tried_; }

  // The text of a state as the page "Kolejka" shows it.
  static QString StateText(const TEntry& entry);

 signals:
  void Changed();
  // The file could not be written: told once, until a save succeeds again. reason is the
  // cause's text ("brak miejsca na dysku").
  void SaveFailed(const QString& reason);

 private:
  // A change of the queue: told now, written on the next turn of the event loop.
  void Save();
  // The entry at index has changed.
  void Touch(TEntry& entry, int index) {
    entry.Revision = ++Revisions_;
    ChangedFrom_ = std::min(ChangedFrom_, index);
  }
  // The waiting links and their count, once worked out, are kept until a state changes.
  void KnowWaiting() const;
  // Hands a snapshot to the writing thread.
  void StartSave();
  // Takes the writing thread's end: joins it and tells whoever waited.
  void SaveEnded();
  // The first waiting entry; held ones too when held.
  int FirstWaiting(bool held) const;
  // Gives the entry the next free id.
  void Number(TEntry& entry);

  QString Path_;
  QString SetAside_;
  int Skipped_ = 0;
  QVector<TEntry> Entries_;
  // The links of the waiting entries and their count, while known.
  mutable QSet<QString> WaitingLinks_;
  mutable int WaitingCount_ = 0;
  mutable bool WaitingKnown_ = false;
  // The first entry changed since a view last asked.
  int ChangedFrom_ = 0;
  // The offered link and its folder.
  std::pair<QString, QString> Offered_;
  std::uint64_t NextId_ = 1;
  std::uint64_t Revisions_ = 0;
  // Changes made, those on the disk, and those the last save tried to write.
  std::uint64_t Changes_ = 0;
  std::uint64_t Saved_ = 0;
  std::uint64_t Tried_ = 0;
  bool Saving_ = false;
  bool Failing_ = false;
  std::thread Writer_;
  // The save under way: its number, the changes it covers and, once joined, its errno.
  std::uint64_t SaveNumber_ = 0;
  std::uint64_t WriterChanges_ = 0;
  int WriterError_ = 0;
  QTimer* SaveTimer_ = nullptr;
  // Carries the writing thread's end to this object's thread.
  THandOver* Ended_ = nullptr;
  // Callbacks of WhenSaved, with the changes each waits for.
  std::vector<std::pair<std::uint64_t, std::function<void()>>> Waiters_;
};

// "$XDG_STATE_HOME/kovarodl/<key>.queue" (default ~/.local/state): one queue for each
// single-instance guard, named after the guard's key.
QString QueueFilePath(const QString& instanceKey);

// "Pobrano 5 plików, 1 nie udało się": the end of a queue of several downloads.
QString QueueSummary(int done, int failed);
