#include "shell/download_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "transfer/hand_over.h"
#include "transfer/part_file.h"

namespace {

constexpr std::array<std::pair<TDownloadQueue::TState, const char*>, 6> StateNames = {{
    {TDownloadQueue::qsWaiting, "waiting"},
    {TDownloadQueue::qsDownloading, "downloading"},
    {TDownloadQueue::qsDone, "done"},
    {TDownloadQueue::qsFailed, "failed"},
    {TDownloadQueue::qsCancelled, "cancelled"},
    {TDownloadQueue::qsPaused, "paused"},
}};

bool StateOfName(const QString& name, TDownloadQueue::TState& state) {
  for (const auto& [value, text] : StateNames) {
    if (name == QLatin1String(text)) {
      state = value;
      return true;
    }
  }
  return false;
}

QString NameOfState(TDownloadQueue::TState state) {
  for (const auto& [value, text] : StateNames) {
    if (value == state) return QLatin1String(text);
  }
  return QStringLiteral("waiting");
}

// The stored names of the outcomes' kinds: the file outlives any order of the enumeration.
using enum TOutcomeKind;
constexpr std::pair<TOutcomeKind, const char*> KindNames[] = {
    {okSuccess, "success"},
    {okCancelled, "cancelled"},
    {okAborted, "aborted"},
    {okPaused, "paused"},
    {okAlreadyThere, "already-there"},
    {okNoConnection, "no-connection"},
    {okTimedOut, "timed-out"},
    {okNoAnswer, "no-answer"},
    {okCutShort, "cut-short"},
    {okNotFound, "not-found"},
    {okPageMissing, "page-missing"},
    {okPageMoved, "page-moved"},
    {okServiceCode, "service-code"},
    {okBadInfo, "bad-info"},
    {okNoAddress, "no-address"},
    {okAnswerTooLarge, "answer-too-large"},
    {okFileServerCode, "file-server-code"},
    {okRedirectWithoutAddress, "redirect-without-address"},
    {okTooManyRedirects, "too-many-redirects"},
    {okUnwantedEncoding, "unwanted-encoding"},
    {okCannotResume, "cannot-resume"},
    {okCannotCreate, "cannot-create"},
    {okCannotWrite, "cannot-write"},
    {okAlreadyDownloading, "already-downloading"},
    {okOtherLinksPart, "other-links-part"},
    {okNotALink, "not-a-link"},
    {okOutOfMemory, "out-of-memory"},
    {okInternalError, "internal-error"},
    {okMalformedAnswer, "malformed-answer"},
    {okUnsupportedScheme, "unsupported-scheme"},
    {okCertificateInvalid, "certificate-invalid"},
    {okSecureConnectionFailed, "secure-connection-failed"},
    {okProxyRefused, "proxy-refused"},
    {okUnsupportedProxy, "unsupported-proxy"},
};

const char* NameOfKind(TOutcomeKind kind) {
  for (const auto& [value, name] : KindNames) {
    if (value == kind) return name;
  }
  return nullptr;
}

std::optional<TOutcomeKind> KindOfName(const QString& name) {
  for (const auto& [value, known] : KindNames) {
    if (name == QLatin1String(known)) return value;
  }
  return std::nullopt;
}

// The outcome of a stored entry; an older file wrote a success's saved-as name and a failure's
// text under "reason". False when the stored kind is unknown.
bool ReadOutcome(const QJsonObject& object, TDownloadQueue::TEntry& entry) {
  const QString reason = object.value(QStringLiteral("reason")).toString();
  const QJsonValue kind = object.value(QStringLiteral("kind"));
  if (kind.isUndefined()) {
    if (entry.State == TDownloadQueue::qsFailed) {
      entry.Outcome = {TOutcomeKind::okInternalError};
      entry.ReasonText = reason;
    } else {
      entry.Outcome.SavedAs = reason.toStdString();
    }
    return true;
  }
  const std::optional<TOutcomeKind> known = KindOfName(kind.toString());
  if (!known) return false;
  entry.Outcome = {*known, object.value(QStringLiteral("detail")).toInt(),
                   object.value(QStringLiteral("saved-as")).toString().toStdString()};
  return true;
}

// A JSON string: the text's UTF-8 with quotes, backslashes and control characters escaped.
void AppendString(QByteArray& out, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  out += '"';
  const bool plain = std::none_of(bytes.begin(), bytes.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (plain) {
    out += bytes;
  } else {
    for (const char c : bytes) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        static const char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[(c >> 4) & 0xF];
        out += hex[c & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

void AppendField(QByteArray& out, const char* name, const QString& text) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendString(out, text);
}

void AppendField(QByteArray& out, const char* name, std::int64_t number) {
  out += ",\"";
  out += name;
  out += "\":";
  out += QByteArray::number(static_cast<qlonglong>(number));
}

void AppendOutcome(QByteArray& out, const TDownloadQueue::TEntry& entry) {
  if (entry.State != TDownloadQueue::qsDone && entry.State != TDownloadQueue::qsFailed) return;
  if (!entry.ReasonText.isEmpty()) {
    AppendField(out, "reason", entry.ReasonText);
    return;
  }
  AppendField(out, "kind", QLatin1String(NameOfKind(entry.Outcome.Kind)));
  if (entry.Outcome.Detail != 0) AppendField(out, "detail", entry.Outcome.Detail);
  if (!entry.Outcome.SavedAs.empty())
    AppendField(out, "saved-as", QString::fromStdString(entry.Outcome.SavedAs));
}

// The file's text: compact JSON, one entry a line, written by hand because a queue of a hundred
// thousand links is written often.
QByteArray QueueText(const QVector<TDownloadQueue::TEntry>& entries,
                     const std::pair<QString, QString>& offered) {
  QByteArray out;
  out.reserve(256 + entries.size() * 160);
  out += "{\"version\":2";
  if (!offered.first.isEmpty()) {
    out += ",\"offered\":{\"link\":";
    AppendString(out, offered.first);
    AppendField(out, "folder", offered.second);
    out += '}';
  }
  out += ",\"entries\":[";
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const TDownloadQueue::TEntry& entry = entries[i];
    out += i == 0 ? "\n{\"id\":" : ",\n{\"id\":";
    out += QByteArray::number(static_cast<qulonglong>(entry.Id));
    AppendField(out, "link", entry.Link);
    AppendField(out, "folder", entry.Folder);
    AppendField(out, "state", NameOfState(entry.State));
    AppendOutcome(out, entry);
    if (entry.Size >= 0) AppendField(out, "size", entry.Size);
    out += '}';
  }
  out += "\n]}\n";
  return out;
}

// The queue's folder, made (mode 0700) when missing and create is set; never reached through a
// symbolic link, so no one can point the queue's writes at another folder. -1 with errno set.
int OpenFolder(const QString& folder, bool create) {
  const QByteArray native = QFile::encodeName(folder);
  if (create) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(native.constData(), 0700);
  }
  return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Writes bytes as name in the folder so that either the old or the new content stands after
// any crash: "<name>.tmp" is made anew (a leftover of that name, whatever it is or links to,
// is removed first, never written through), synced and renamed over name. 0, or the errno.
int WriteAtomically(int dir, const QByteArray& name, const QByteArray& bytes) {
  const QByteArray temporary = name + ".tmp";
  if (::unlinkat(dir, temporary.constData(), 0) != 0 && errno != ENOENT) return errno;
  const int fd = ::openat(dir, temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = WriteAll(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(dir, temporary.constData(), dir, name.constData()) != 0)
    error = errno;
  if (error != 0) {
    ::unlinkat(dir, temporary.constData(), 0);
    return error;
  }
  // The rename itself lasts only once the folder is on the disk.
  ::fsync(dir);
  return 0;
}

int WriteQueueFile(const QString& path, const QByteArray& bytes) {
  const int dir = OpenFolder(QFileInfo(path).absolutePath(), true);
  if (dir < 0) return errno;
  const int error = WriteAtomically(dir, QFile::encodeName(QFileInfo(path).fileName()), bytes);
  ::close(dir);
  return error;
}

// The file's bytes, read through a descriptor that is checked to be a regular file before
// anything is read (a FIFO would block, a device would never end). Empty with exists false
// when there is no file; false when it must be set aside.
bool ReadQueueFile(int dir, const QByteArray& name, QByteArray& bytes, bool& exists) {
  exists = true;
  struct stat info {};
  if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    exists = errno != ENOENT;
    return !exists;
  }
  if (!S_ISREG(info.st_mode) || info.st_size > TDownloadQueue::MaxQueueFileBytes) return false;
  const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool valid = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[65536];
  while (valid) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      valid = n == 0;
      break;
    }
    bytes.append(buffer, n);
    // The file may grow while it is read.
    valid = bytes.size() <= TDownloadQueue::MaxQueueFileBytes;
  }
  ::close(fd);
  return valid;
}

// One stored entry; false when it is not one.
bool ReadEntry(const QJsonValue& value, TDownloadQueue::TEntry& entry) {
  const QJsonObject object = value.toObject();
  entry.Link = object.value(QStringLiteral("link")).toString();
  entry.Folder = object.value(QStringLiteral("folder")).toString();
  entry.Id = static_cast<std::uint64_t>(object.value(QStringLiteral("id")).toDouble(0));
  entry.Size = static_cast<std::int64_t>(object.value(QStringLiteral("size")).toDouble(-1));
  return value.isObject() && !entry.Link.isEmpty() && QDir::isAbsolutePath(entry.Folder) &&
         StateOfName(object.value(QStringLiteral("state")).toString(), entry.State) &&
         ReadOutcome(object, entry);
}

// The entries of the file's text: an interrupted download first, then the offered link, then the
// rest in their order; false when the text is no queue.
bool ReadEntries(const QByteArray& bytes, QVector<TDownloadQueue::TEntry>& entries) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  const QJsonObject root = document.object();
  if (error.error != QJsonParseError::NoError || !document.isObject() ||
      !root.value(QStringLiteral("entries")).isArray())
    return false;
  int interrupted = 0;
  for (const QJsonValue& value : root.value(QStringLiteral("entries")).toArray()) {
    TDownloadQueue::TEntry entry;
    if (!ReadEntry(value, entry)) return false;
    // Interrupted: it waits again, before every other waiting link.
    if (entry.State == TDownloadQueue::qsDownloading) {
      entry.State = TDownloadQueue::qsWaiting;
      entries.insert(interrupted++, entry);
    } else {
      entries.append(entry);
    }
  }
  TDownloadQueue::TEntry offered;
  const QJsonObject stored = root.value(QStringLiteral("offered")).toObject();
  offered.Link = stored.value(QStringLiteral("link")).toString();
  offered.Folder = stored.value(QStringLiteral("folder")).toString();
  const bool known = std::any_of(entries.begin(), entries.end(), [&offered](const auto& entry) {
    return entry.State == TDownloadQueue::qsWaiting && entry.Link == offered.Link;
  });
  if (!offered.Link.isEmpty() && QDir::isAbsolutePath(offered.Folder) && !known) {
    qsizetype at = interrupted;
    while (at < entries.size() && entries[at].State != TDownloadQueue::qsWaiting) ++at;
    entries.insert(at, offered);
  }
  return true;
}

}  // namespace

TDownloadQueue::TDownloadQueue(QString path, QObject* parent)
    : QObject(parent), Path_(std::move(path)), SaveTimer_(new QTimer(this)), Ended_(new THandOver) {
  Ended_->setParent(this);
  SaveTimer_->setSingleShot(true);
  SaveTimer_->setInterval(0);
  connect(SaveTimer_, &QTimer::timeout, this, &TDownloadQueue::StartSave);
}

TDownloadQueue::~TDownloadQueue() { Flush(); }

TDownloadQueue::TLoadResult TDownloadQueue::Load() {
  Entries_.clear();
  ChangedFrom_ = 0;
  WaitingKnown_ = false;
  Offered_ = {};
  if (Path_.isEmpty()) return lrEmpty;
  const int dir = OpenFolder(QFileInfo(Path_).absolutePath(), false);
  // A folder that is missing holds no queue; one that cannot be used is told by the first save.
  if (dir < 0) return lrEmpty;
  const QByteArray name = QFile::encodeName(QFileInfo(Path_).fileName());
  QByteArray bytes;
  bool exists = true;
  QVector<TEntry> entries;
  const bool valid = ReadQueueFile(dir, name, bytes, exists) && ReadEntries(bytes, entries);
  if (!exists) {
    ::close(dir);
    return lrEmpty;
  }
  if (!valid) {
    const QString aside = QFileInfo(Path_).fileName() + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    SetAside_ = QFileInfo(Path_).absolutePath() + QLatin1Char('/') + aside;
    ::renameat(dir, name.constData(), dir, QFile::encodeName(aside).constData());
    ::close(dir);
    return lrDamaged;
  }
  ::close(dir);
  Entries_ = std::move(entries);
  NextId_ = 1;
  for (const TEntry& entry : Entries_) NextId_ = std::max(NextId_, entry.Id + 1);
  for (TEntry& entry : Entries_) {
    // An older file has no ids: its entries are numbered as they load.
    if (entry.Id == 0) Number(entry);
    entry.Held = entry.State == qsWaiting || entry.State == qsPaused;
    Touch(entry, 0);
  }
  return Entries_.isEmpty() ? lrEmpty : lrLoaded;
}

int TDownloadQueue::WaitingCount() const {
  KnowWaiting();
  return WaitingCount_;
}

int TDownloadQueue::FirstWaiting(bool held) const {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].State == qsWaiting && (held || !Entries_[i].Held)) return i;
  }
  return -1;
}

int TDownloadQueue::NextWaiting() const {
  const int paused = Paused();
  if (paused < 0) return FirstWaiting(false);
  for (int i = paused; i < Count(); ++i) {
    if (Entries_[i].State == qsPaused && Entries_[i].Held) return -1;
  }
  return paused;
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
  entry.Folder = QDir(folder).absolutePath();
  Number(entry);
  int index = Count();
  if (first) {
    const int next = FirstWaiting(true);
    if (next >= 0) index = next;
  }
  Touch(entry, index);
  Entries_.insert(index, entry);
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
  if (Offered_.first == link) return;
  Offered_ = {link, link.isEmpty() ? QString() : QDir(folder).absolutePath()};
  Save();
}

void TDownloadQueue::Start(int index) {
  if (index < 0 || index >= Count()) return;
  TEntry& entry = Entries_[index];
  Touch(entry, index);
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
  switch (outcome.Kind) {
    case TOutcomeKind::okSuccess:
      entry.State = qsDone;
      break;
    case TOutcomeKind::okCancelled:
      entry.State = qsCancelled;
      break;
    // Stopped from outside (the window closes): it waits to be continued.
    case TOutcomeKind::okAborted:
      entry.State = qsWaiting;
      break;
    // The user goes on with it later; until then the queue holds.
    case TOutcomeKind::okPaused:
      entry.State = qsPaused;
      entry.Held = true;
      break;
    default:
      entry.State = qsFailed;
      break;
  }
  Save();
}

void TDownloadQueue::Remove(int index) {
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
  const std::uint64_t number = ++SaveNumber_;
  WriterChanges_ = Changes_;
  // The vector is shared until the next change: the snapshot costs nothing here.
  Writer_ = std::thread([this, entries = Entries_, offered = Offered_, path = Path_, number] {
    WriterError_ = WriteQueueFile(path, QueueText(entries, offered));
    Ended_->Post([this, number] {
      // Flush may have taken this save's end already.
      if (Saving_ && number == SaveNumber_) SaveEnded();
    });
  });
}

void TDownloadQueue::SaveEnded() {
  if (Writer_.joinable()) Writer_.join();
  Saving_ = false;
  const int error = WriterError_;
  Tried_ = std::max(Tried_, WriterChanges_);
  if (error == 0) Saved_ = std::max(Saved_, WriterChanges_);
  const bool told = std::exchange(Failing_, error != 0);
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
  if (!SavePending()) {
    done();
    return;
  }
  Waiters_.emplace_back(Changes_, std::move(done));
}

bool TDownloadQueue::Flush() {
  if (Saving_) SaveEnded();
  SaveTimer_->stop();
  if (!Path_.isEmpty() && Changes_ > Saved_) {
    Saving_ = true;
    ++SaveNumber_;
    WriterChanges_ = Changes_;
    WriterError_ = WriteQueueFile(Path_, QueueText(Entries_, Offered_));
    SaveEnded();
    SaveTimer_->stop();
  }
  return Saved_ >= Changes_;
}

QString QueueFilePath(const QString& instanceKey) {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || !QDir::isAbsolutePath(state))
    state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/kovarodl/") + instanceKey + QStringLiteral(".queue");
}

// Polish counts 1 plik, 2-4 pliki (but 12-14 plików), 5 and more plików: the numerus forms of
// the catalogues.
QString QueueSummary(int done, int failed) {
  QString text = QCoreApplication::translate("TDownloadQueue", "Pobrano %n plików", nullptr, done);
  if (failed > 0)
    text += QCoreApplication::translate("TDownloadQueue", ", %n nie udało się", nullptr, failed);
  return text;
}
