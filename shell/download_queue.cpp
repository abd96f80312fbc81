/*
 * Keeps the ordered list of download entries and writes it to Path_ in the background. Each change
 * goes through Save, which counts it in Changes_ and starts a zero-delay single-shot timer, so all
 * changes from one pass of the event loop become one write. StartSave hands a copy of the entries
 * to a worker thread. SaveEnded, reached through Ended_ or from Flush, joins that thread, records
 * Tried_ and Saved_, and runs the WhenSaved waiters. WaitingLinks_ and WaitingCount_ cache the
 * waiting entries, and KnowWaiting rebuilds them after any call that clears WaitingKnown_.
 */
#include "shell/download_queue.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "shell/queue_file.h"
#include "transfer/hand_over.h"
#include "transfer/part_file.h"

TDownloadQueue::TDownloadQueue(QString path, QObject* parent)
    : QObject(parent), Path_(std::move(path)), SaveTimer_(new QTimer(this)), Ended_(new THandOver) {
  // Ended_ is built without a parent and adopted here, so it is deleted with the queue.
  Ended_->setParent(this);
  SaveTimer_->setSingleShot(true);
  // Single shot with interval 0: the save runs once control returns to the event loop, after every
  // change made in that turn.
  SaveTimer_->setInterval(0);
  connect(SaveTimer_, &QTimer::timeout, this, &TDownloadQueue::StartSave);
}

TDownloadQueue::~TDownloadQueue() { Flush(); }

TDownloadQueue::TLoadResult TDownloadQueue::Load() {
  // Load starts from nothing, so a missing or damaged file leaves an empty queue, not the old
  // entries.
  Entries_.clear();
  ChangedFrom_ = 0;
  WaitingKnown_ = false;
  Offered_ = {};
  Skipped_ = 0;
  if (Path_.isEmpty()) return lrEmpty;
  const int dir = queue_file::OpenFolder(QFileInfo(Path_).absolutePath(), false);
  // A folder that is missing holds no queue; one that cannot be used is told by the first save.
  if (dir < 0) return lrEmpty;
  const QByteArray name = QFile::encodeName(QFileInfo(Path_).fileName());
  QByteArray bytes;
  bool exists = true;
  QVector<TEntry> entries;
  const bool valid = queue_file::ReadQueueFile(dir, name, bytes, exists) &&
                     queue_file::ReadEntries(bytes, entries, Skipped_);
  if (!exists) {
    ::close(dir);
    return lrEmpty;
  }
  // An unreadable file is renamed beside itself as name.damaged-yyyyMMdd-HHmmss, so the next save
  // does not overwrite it; SetAside_ keeps its full path.
  if (!valid) {
    const QString aside = QFileInfo(Path_).fileName() + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    SetAside_ = QFileInfo(Path_).absolutePath() + QLatin1Char('/') + aside;
    ::renameat(dir, name.constData(), dir, QFile::encodeName(aside).constData());
    ::close(dir);
    // None of its entries are loaded, so no skipped count is reported.
    Skipped_ = 0;
    return lrDamaged;
  }
  ::close(dir);
  Entries_ = std::move(entries);
  // Ids continue after the highest one read. With ids 3, 7 and 0, NextId_ becomes 8, the entry
  // with 0 gets 8, and NextId_ ends at 9.
  NextId_ = 1;
  for (const TEntry& entry : Entries_) NextId_ = std::max(NextId_, entry.Id + 1);
  for (TEntry& entry : Entries_) {
    // An older file has no ids: its entries are numbered as they load.
    if (entry.Id == 0) Number(entry);
    // Loaded waiting and paused entries are held, so FirstWaiting(false) and NextWaiting pass them
    // by until Release runs or Add is given the same link again.
    entry.Held = entry.State == qsWaiting || entry.State == qsPaused;
    Touch(entry, 0);
  }
  return Entries_.isEmpty() ? lrEmpty : lrLoaded;
}

int TDownloadQueue::WaitingCount() const {
  KnowWaiting();
  return WaitingCount_;
}

// held true also finds held entries; Add uses this to place a link first, even ahead of held ones.
int TDownloadQueue::FirstWaiting(bool held) const {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].State == qsWaiting && (held || !Entries_[i].Held)) return i;
  }
  return -1;
}

// Unheld paused entries come before unheld waiting ones, so a released pause is picked before new
// work.
int TDownloadQueue::NextWaiting() const {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].State == qsPaused && !Entries_[i].Held) return i;
  }
  return FirstWaiting(false);
}

int TDownloadQueue::Paused() const {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].State == qsPaused) return i;
  }
  return -1;
}

int TDownloadQueue::Current() const {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].State == qsDownloading) return i;
  }
  return -1;
}

int TDownloadQueue::IndexOf(std::uint64_t id) const {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].Id == id) return i;
  }
  return -1;
}

void TDownloadQueue::Number(TEntry& entry) { entry.Id = NextId_++; }

// The cache is rebuilt only after a change has cleared WaitingKnown_; const accessors fill it on
// demand.
void TDownloadQueue::KnowWaiting() const {
  if (WaitingKnown_) return;
  WaitingLinks_.clear();
  WaitingCount_ = 0;
  for (const TEntry& entry : Entries_) {
    if (entry.State != qsWaiting) continue;
    WaitingLinks_.insert(entry.Link);
    ++WaitingCount_;
  }
  WaitingKnown_ = true;
}

int TDownloadQueue::Add(const QString& link, const QString& folder, bool first) {
  // Links come in thousands at a time: whether one waits is looked up, not searched for.
  KnowWaiting();
  // For a link that already waits, Add adds nothing and returns -1. If that waiting entry is held,
  // it is released instead.
  const bool waits = WaitingLinks_.contains(link);
  for (int i = 0; waits && i < Count(); ++i) {
    if (Entries_[i].State != qsWaiting || Entries_[i].Link != link) continue;
    if (Entries_[i].Held) {
      Entries_[i].Held = false;
      Touch(Entries_[i], i);
      emit Changed();
    }
    return -1;
  }
  TEntry entry;
  entry.Link = link;
  // The folder is stored as an absolute path, so a later change of the current directory does not
  // move the file.
  entry.Folder = QDir(folder).absolutePath();
  Number(entry);
  int index = Count();
  // With first, the entry goes before the first waiting entry, held or not; when nothing waits, it
  // is appended.
  if (first) {
    const int next = FirstWaiting(true);
    if (next >= 0) index = next;
  }
  Touch(entry, index);
  Entries_.insert(index, entry);
  // The cache is updated in place rather than invalidated, so the next Add of a batch needs no
  // rebuild.
  WaitingLinks_.insert(link);
  ++WaitingCount_;
  Save();
  return index;
}

void TDownloadQueue::Release() {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].Held) {
      Entries_[i].Held = false;
      Touch(Entries_[i], i);
    }
  }
  emit Changed();
}

void TDownloadQueue::SetOffered(const QString& link, const QString& folder) {
  // The same link again saves nothing; an empty link clears the offer and its folder.
  if (Offered_.first == link) return;
  Offered_ = {link, link.isEmpty() ? QString() : QDir(folder).absolutePath()};
  Save();
}

void TDownloadQueue::Start(int index) {
  if (index < 0 || index >= Count()) return;
  TEntry& entry = Entries_[index];
  Touch(entry, index);
  // The entry leaves the waiting set, so the cache must be rebuilt.
  WaitingKnown_ = false;
  entry.Held = false;
  entry.State = qsDownloading;
  entry.Outcome = {TOutcomeKind::okSuccess};
  entry.ReasonText.clear();
  entry.Percent = 0;
  Save();
}

void TDownloadQueue::SetProgress(int index, std::int64_t size, int percent) {
  if (index < 0 || index >= Count()) return;
  TEntry& entry = Entries_[index];
  if (entry.Size == size && entry.Percent == percent) return;
  const bool sizeChanged = entry.Size != size;
  Touch(entry, index);
  entry.Size = size;
  entry.Percent = percent;
  // The size is kept; the percentage only shown.
  if (sizeChanged) {
    Save();
  } else {
    emit Changed();
  }
}

void TDownloadQueue::Finish(int index, const TRunOutcome& outcome) {
  if (index < 0 || index >= Count()) return;
  TEntry& entry = Entries_[index];
  Touch(entry, index);
  WaitingKnown_ = false;
  entry.Percent = -1;
  entry.Outcome = outcome;
  entry.ReasonText.clear();
  switch (OutcomeEndOf(outcome.Kind)) {
    case oeDone:
      entry.State = qsDone;
      break;
    case oeFailed:
      entry.State = qsFailed;
      break;
    case oeCancelled:
      entry.State = qsCancelled;
      break;
    // Back to waiting; Start cleared Held, so the entry can be picked again.
    case oeWaitsAgain:
      entry.State = qsWaiting;
      break;
    case oePaused:
      entry.State = qsPaused;
      // A paused entry is held, so NextWaiting skips it until Release.
      entry.Held = true;
      break;
  }
  Save();
}

void TDownloadQueue::Remove(int index) {
  // The running entry cannot be removed.
  if (index < 0 || index >= Count() || Entries_[index].State == qsDownloading) return;
  Entries_.removeAt(index);
  ChangedFrom_ = std::min(ChangedFrom_, index);
  WaitingKnown_ = false;
  Save();
}

void TDownloadQueue::Retry(int index) {
  if (index < 0 || index >= Count()) return;
  const TState state = Entries_[index].State;
  if (state != qsFailed && state != qsCancelled) return;
  // The entry is taken out before the search, so it cannot find itself. If the same link already
  // waits, the taken entry is dropped. Otherwise it moves to the end: retrying entry 2 of five
  // makes it the fifth.
  TEntry entry = Entries_.takeAt(index);
  Touch(entry, index);
  WaitingKnown_ = false;
  entry.State = qsWaiting;
  entry.Outcome = {TOutcomeKind::okSuccess};
  entry.ReasonText.clear();
  for (const TEntry& other : Entries_) {
    if (other.State == qsWaiting && other.Link == entry.Link) {
      Save();
      return;
    }
  }
  Entries_.append(entry);
  Save();
}

void TDownloadQueue::ClearFinished() {
  Entries_.removeIf([](const TEntry& entry) {
    return entry.State == qsDone || entry.State == qsFailed || entry.State == qsCancelled;
  });
  // Removals can happen anywhere, so ChangedFrom_ goes back to 0, as in Load.
  ChangedFrom_ = 0;
  Save();
}

void TDownloadQueue::ClearWaiting() {
  Entries_.removeIf(
      [](const TEntry& entry) { return entry.State == qsWaiting || entry.State == qsPaused; });
  ChangedFrom_ = 0;
  WaitingKnown_ = false;
  Save();
}

QString TDownloadQueue::StateText(const TEntry& entry) {
  switch (entry.State) {
    case qsWaiting:
      return tr("czeka");
    case qsDownloading:
      return entry.Percent >= 0 ? tr("pobieranie: %1%").arg(entry.Percent) : tr("pobieranie");
    case qsDone:
      return entry.Outcome.SavedAs.empty()
                 ? tr("pobrany")
                 : tr("pobrany jako: %1").arg(QString::fromStdString(entry.Outcome.SavedAs));
    case qsFailed:
      // A ReasonText set elsewhere takes precedence over the text made from the outcome.
      return tr("błąd: %1")
          .arg(entry.ReasonText.isEmpty() ? QString::fromStdString(OutcomeText(entry.Outcome))
                                          : entry.ReasonText);
    case qsCancelled:
      return tr("anulowany");
    case qsPaused:
      return tr("wstrzymany");
  }
  return {};
}

void TDownloadQueue::Save() {
  ++Changes_;
  // Without a path there is nothing to write, so each change counts as saved and tried at once,
  // and WhenSaved and Flush never wait.
  if (Path_.isEmpty()) {
    Saved_ = Tried_ = Changes_;
  } else if (!Saving_) {
    SaveTimer_->start();
  }
  emit Changed();
}

void TDownloadQueue::StartSave() {
  if (Saving_ || Changes_ <= Saved_) return;
  Saving_ = true;
  // number tells this save's end apart from a late one. If Flush ended save 3 and save 4 has since
  // started, the post from save 3 finds SaveNumber_ at 4 and does nothing.
  const std::uint64_t number = ++SaveNumber_;
  // WriterChanges_ marks how many changes this snapshot covers; any later change needs another
  // write.
  WriterChanges_ = Changes_;
  // The vector is shared until the next change: the snapshot costs nothing here.
  Writer_ = std::thread([this, entries = Entries_, offered = Offered_, path = Path_, number] {
    WriterError_ = queue_file::WriteQueueFile(path, queue_file::QueueText(entries, offered));
    Ended_->Post([this, number] {
      // Flush may have taken this save's end already.
      if (Saving_ && number == SaveNumber_) SaveEnded();
    });
  });
}

void TDownloadQueue::SaveEnded() {
  // Joined before WriterError_ is read, so the value read is the thread's final one.
  if (Writer_.joinable()) Writer_.join();
  Saving_ = false;
  const int error = WriterError_;
  // Tried_ moves forward even when the write fails, so waiters are not held up by a file that
  // cannot be written.
  Tried_ = std::max(Tried_, WriterChanges_);
  if (error == 0) Saved_ = std::max(Saved_, WriterChanges_);
  // SaveFailed is emitted when saving starts to fail; further failures stay quiet until a save
  // succeeds.
  const bool told = std::exchange(Failing_, error != 0);
  // The waiters are moved out first, so a callback can call WhenSaved and add to a fresh list.
  // Waiters whose change count has been tried run; the rest wait for a later save.
  auto waiters = std::move(Waiters_);
  Waiters_.clear();
  for (auto& [wanted, done] : waiters) {
    if (wanted <= Tried_) {
      done();
    } else {
      Waiters_.emplace_back(wanted, std::move(done));
    }
  }
  if (error != 0 && !told) emit SaveFailed(QString::fromStdString(FileErrorText(error)));
  // A failed save is tried again with the next change, or at the end.
  if (Changes_ > Tried_) SaveTimer_->start();
}

void TDownloadQueue::WhenSaved(std::function<void()> done) {
  // Each waiter records the change count at its call, so changes made after the call are not
  // waited for.
  if (!SavePending()) {
    done();
    return;
  }
  Waiters_.emplace_back(Changes_, std::move(done));
}

bool TDownloadQueue::Flush() {
  // A running write is joined and its end handled now; its post, when it arrives, finds Saving_
  // false and is ignored.
  if (Saving_) SaveEnded();
  SaveTimer_->stop();
  if (!Path_.isEmpty() && Changes_ > Saved_) {
    Saving_ = true;
    ++SaveNumber_;
    WriterChanges_ = Changes_;
    // Written on the calling thread, so the file is current when Flush returns.
    WriterError_ = queue_file::WriteQueueFile(Path_, queue_file::QueueText(Entries_, Offered_));
    SaveEnded();
    // SaveEnded may have restarted the timer; it is stopped again so that nothing is written after
    // Flush.
    SaveTimer_->stop();
  }
  // True only when every change has been written; false after a failed write.
  return Saved_ >= Changes_;
}

QString QueueFilePath(const QString& instanceKey) {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored. With the fallback, key a gives
  // ~/.local/state/kovarodl/a.queue.
  if (state.isEmpty() || !QDir::isAbsolutePath(state))
    state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/kovarodl/") + instanceKey + QStringLiteral(".queue");
}

// Polish counts 1 plik, 2-4 pliki (but 12-14 plików), 5 and more plików: the numerus forms of
// the catalogues.
QString QueueSummary(int done, int failed) {
  QString text = QCoreApplication::translate("TDownloadQueue", "Pobrano %n plików", nullptr, done);
  // The failure part is added only when something failed.
  if (failed > 0)
    text += QCoreApplication::translate("TDownloadQueue", ", %n nie udało się", nullptr, failed);
  return text;
}
