#include "shell/download_queue.h"

#include <fcntl.h>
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
#include <array>
#include <optional>
#include <utility>

namespace {

constexpr std::array<std::pair<TDownloadQueue::TState, const char*>, 5> StateNames = {{
    {TDownloadQueue::qsWaiting, "waiting"},
    {TDownloadQueue::qsDownloading, "downloading"},
    {TDownloadQueue::qsDone, "done"},
    {TDownloadQueue::qsFailed, "failed"},
    {TDownloadQueue::qsCancelled, "cancelled"},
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

void WriteOutcome(const TDownloadQueue::TEntry& entry, QJsonObject& object) {
  if (entry.State != TDownloadQueue::qsDone && entry.State != TDownloadQueue::qsFailed) return;
  if (!entry.ReasonText.isEmpty()) {
    object.insert(QStringLiteral("reason"), entry.ReasonText);
    return;
  }
  object.insert(QStringLiteral("kind"), QLatin1String(NameOfKind(entry.Outcome.Kind)));
  if (entry.Outcome.Detail != 0) object.insert(QStringLiteral("detail"), entry.Outcome.Detail);
  if (!entry.Outcome.SavedAs.empty())
    object.insert(QStringLiteral("saved-as"), QString::fromStdString(entry.Outcome.SavedAs));
}

// Writes bytes to path so that either the old or the new content stands after any crash.
bool WriteAtomically(const QString& path, const QByteArray& bytes) {
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temporary = target + ".tmp";
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(temporary.constData());
      return false;
    }
    done += n;
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temporary.constData(), target.constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  // The rename itself lasts only once the folder is on the disk.
  const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

TDownloadQueue::TDownloadQueue(QString path, QObject* parent)
    : QObject(parent), Path_(std::move(path)) {}

TDownloadQueue::TLoadResult TDownloadQueue::Load() {
  Entries_.clear();
  if (Path_.isEmpty()) return lrEmpty;
  QFile file(Path_);
  if (!file.exists()) return lrEmpty;
  bool valid = file.open(QIODevice::ReadOnly);
  QVector<TEntry> entries;
  // A file too large is told before it is read.
  valid = valid && file.size() <= MaxQueueFileBytes;
  const QByteArray bytes = valid ? file.readAll() : QByteArray();
  valid = valid && file.error() == QFileDevice::NoError && bytes.size() <= MaxQueueFileBytes;
  if (valid) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    file.close();
    valid = error.error == QJsonParseError::NoError && document.isObject() &&
            document.object().value(QStringLiteral("entries")).isArray();
    for (const QJsonValue& value : document.object().value(QStringLiteral("entries")).toArray()) {
      const QJsonObject object = value.toObject();
      TEntry entry;
      entry.Link = object.value(QStringLiteral("link")).toString();
      entry.Folder = object.value(QStringLiteral("folder")).toString();
      entry.Id = static_cast<std::uint64_t>(object.value(QStringLiteral("id")).toDouble(0));
      entry.Size = static_cast<std::int64_t>(object.value(QStringLiteral("size")).toDouble(-1));
      if (!value.isObject() || entry.Link.isEmpty() || !QDir::isAbsolutePath(entry.Folder) ||
          !StateOfName(object.value(QStringLiteral("state")).toString(), entry.State) ||
          !ReadOutcome(object, entry)) {
        valid = false;
        break;
      }
      // Interrupted: it waits again, before every other waiting link.
      if (entry.State == qsDownloading) {
        entry.State = qsWaiting;
        entries.insert(0, entry);
      } else {
        entries.append(entry);
      }
    }
  }
  if (!valid) {
    SetAside_ = Path_ + QStringLiteral(".damaged-") +
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile::rename(Path_, SetAside_);
    return lrDamaged;
  }
  Entries_ = std::move(entries);
  NextId_ = 1;
  for (const TEntry& entry : Entries_) NextId_ = std::max(NextId_, entry.Id + 1);
  // An older file has no ids: its entries are numbered as they load.
  for (TEntry& entry : Entries_) {
    if (entry.Id == 0) Number(entry);
  }
  return Entries_.isEmpty() ? lrEmpty : lrLoaded;
}

int TDownloadQueue::WaitingCount() const {
  int count = 0;
  for (const TEntry& entry : Entries_) count += entry.State == qsWaiting;
  return count;
}

int TDownloadQueue::NextWaiting() const {
  for (int i = 0; i < Count(); ++i) {
    if (Entries_[i].State == qsWaiting) return i;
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

int TDownloadQueue::Add(const QString& link, const QString& folder, bool first) {
  for (const TEntry& entry : Entries_) {
    if (entry.State == qsWaiting && entry.Link == link) return -1;
  }
  TEntry entry;
  entry.Link = link;
  entry.Folder = QDir(folder).absolutePath();
  Number(entry);
  int index = Count();
  if (first) {
    const int next = NextWaiting();
    if (next >= 0) index = next;
  }
  Entries_.insert(index, entry);
  Save();
  return index;
}

void TDownloadQueue::Start(int index) {
  if (index < 0 || index >= Count()) return;
  TEntry& entry = Entries_[index];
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
    default:
      entry.State = qsFailed;
      break;
  }
  Save();
}

void TDownloadQueue::Remove(int index) {
  if (index < 0 || index >= Count() || Entries_[index].State == qsDownloading) return;
  Entries_.removeAt(index);
  Save();
}

void TDownloadQueue::Retry(int index) {
  if (index < 0 || index >= Count()) return;
  const TState state = Entries_[index].State;
  if (state != qsFailed && state != qsCancelled) return;
  TEntry entry = Entries_.takeAt(index);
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
  Save();
}

void TDownloadQueue::ClearWaiting() {
  Entries_.removeIf([](const TEntry& entry) { return entry.State == qsWaiting; });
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
  }
  return {};
}

void TDownloadQueue::Save() {
  if (!Path_.isEmpty()) {
    QJsonArray entries;
    for (const TEntry& entry : Entries_) {
      QJsonObject object{{QStringLiteral("id"), static_cast<double>(entry.Id)},
                         {QStringLiteral("link"), entry.Link},
                         {QStringLiteral("folder"), entry.Folder},
                         {QStringLiteral("state"), NameOfState(entry.State)}};
      WriteOutcome(entry, object);
      if (entry.Size >= 0) object.insert(QStringLiteral("size"), static_cast<double>(entry.Size));
      entries.append(object);
    }
    QDir().mkpath(QFileInfo(Path_).absolutePath());
    WriteAtomically(Path_, QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries}})
                               .toJson(QJsonDocument::Indented));
  }
  emit Changed();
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
