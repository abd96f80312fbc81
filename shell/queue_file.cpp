/*
 * Turns the download queue into a versioned JSON text, stores it and reads it back. QueueText
 * writes the text by hand through AppendString, AppendField and AppendOutcome. WriteQueueFile
 * opens the folder with OpenFolder, then WriteAtomically replaces the file through a synced
 * temporary file and a rename. ReadQueueFile reads through a checked descriptor up to
 * MaxQueueFileBytes. ReadEntries parses the text, classifies each entry with ReadEntry, puts
 * interrupted downloads first and places the offered link. StateNames is the single table used in
 * both directions, so the names written are the names read back.
 */
#include "shell/queue_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

namespace {

// These are the stored spellings. Renaming one would make every saved entry in that state unknown
// to ReadEntry.
constexpr std::array<std::pair<TDownloadQueue::TState, const char*>, 6> StateNames = {{
    {TDownloadQueue::qsWaiting, "waiting"},
    {TDownloadQueue::qsDownloading, "downloading"},
    {TDownloadQueue::qsDone, "done"},
    {TDownloadQueue::qsFailed, "failed"},
    {TDownloadQueue::qsCancelled, "cancelled"},
    {TDownloadQueue::qsPaused, "paused"},
}};

// On an unknown name, state is left unchanged and false is returned; ReadEntry then reports
// erUnknown.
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
  // A state missing from the table is written as waiting.
  return QStringLiteral("waiting");
}

// The outcome of a stored entry; an older file wrote a success's saved-as name and a failure's
// text under "reason". False when the stored kind is unknown.
bool ReadOutcome(const QJsonObject& object, TDownloadQueue::TEntry& entry) {
  const QString reason = object.value(QStringLiteral("reason")).toString();
  const QJsonValue kind = object.value(QStringLiteral("kind"));
  // With no "kind", the entry is in the older layout. A failed entry becomes an internal error
  // that keeps its reason text; any other state takes the reason as its saved-as name.
  if (kind.isUndefined()) {
    if (entry.State == TDownloadQueue::qsFailed) {
      entry.Outcome = {TOutcomeKind::okInternalError};
      entry.ReasonText = reason;
    } else {
      entry.Outcome.SavedAs = reason.toStdString();
    }
    return true;
  }
  const std::optional<TOutcomeKind> known = OutcomeKindOfStoredName(kind.toString().toStdString());
  if (!known) return false;
  // A missing "detail" reads as 0 and a missing "saved-as" as empty, matching what AppendOutcome
  // leaves out.
  entry.Outcome = {*known, object.value(QStringLiteral("detail")).toInt(),
                   object.value(QStringLiteral("saved-as")).toString().toStdString()};
  return true;
}

// A JSON string: the text's UTF-8 with quotes, backslashes and control characters escaped.
void AppendString(QByteArray& out, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  out += '"';
  // Text with nothing to escape is copied in one piece.
  const bool plain = std::none_of(bytes.begin(), bytes.end(), [](char c) {
    // The cast to unsigned char keeps UTF-8 bytes at or above 0x80 from counting as control
    // characters where char is signed. They are copied unchanged.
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
  // Every field starts with a comma, so the caller must already have written the object's first
  // member; QueueText writes "version" or "id" first.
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
  // Only done and failed entries carry an outcome.
  if (entry.State != TDownloadQueue::qsDone && entry.State != TDownloadQueue::qsFailed) return;
  // A reason text kept from the older layout is written back without "kind", so ReadOutcome reads
  // it the old way again.
  if (!entry.ReasonText.isEmpty()) {
    AppendField(out, "reason", entry.ReasonText);
    return;
  }
  AppendField(out, "kind", QLatin1String(OutcomeStoredName(entry.Outcome.Kind)));
  // A detail of 0 is omitted, and it reads back as 0.
  if (entry.Outcome.Detail != 0) AppendField(out, "detail", entry.Outcome.Detail);
  if (!entry.Outcome.SavedAs.empty())
    AppendField(out, "saved-as", QString::fromStdString(entry.Outcome.SavedAs));
}

bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    // Short writes are continued from where they stopped, and a write interrupted by a signal is
    // retried.
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as a failure, so the loop cannot spin forever.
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
  // A missing temporary file is the normal case; any other failure to remove it aborts the write.
  if (::unlinkat(dir, temporary.constData(), 0) != 0 && errno != ENOENT) return errno;
  // O_EXCL and O_NOFOLLOW make the open fail if something reappeared under the temporary name. The
  // file is readable by the owner only.
  const int fd = ::openat(dir, temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = WriteAll(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
  // A close failure is reported only when nothing failed before it.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(dir, temporary.constData(), dir, name.constData()) != 0)
    error = errno;
  // On any failure the temporary file is removed and the old file stays as it was.
  if (error != 0) {
    ::unlinkat(dir, temporary.constData(), 0);
    return error;
  }
  // The rename itself lasts only once the folder is on the disk.
  ::fsync(dir);
  return 0;
}

enum TEntryRead { erEntry, erUnknown, erDamaged };

// One stored entry: erUnknown when it names a state or a kind this program does not know (a
// later version's), erDamaged when it is no entry at all.
TEntryRead ReadEntry(const QJsonValue& value, TDownloadQueue::TEntry& entry) {
  const QJsonObject object = value.toObject();
  entry.Link = object.value(QStringLiteral("link")).toString();
  entry.Folder = object.value(QStringLiteral("folder")).toString();
  // Numbers come back as doubles. A missing "size" reads as -1, the unknown size that QueueText
  // never writes.
  entry.Id = static_cast<std::uint64_t>(object.value(QStringLiteral("id")).toDouble(0));
  entry.Size = static_cast<std::int64_t>(object.value(QStringLiteral("size")).toDouble(-1));
  // The fields are read before the object check. This does no harm: a non-object yields an empty
  // link and is damaged anyway.
  if (!value.isObject() || entry.Link.isEmpty() || !QDir::isAbsolutePath(entry.Folder))
    return erDamaged;
  return StateOfName(object.value(QStringLiteral("state")).toString(), entry.State) &&
                 ReadOutcome(object, entry)
             ? erEntry
             : erUnknown;
}

}  // namespace

namespace queue_file {

// The file's text: compact JSON, one entry a line, written by hand because a queue of a hundred
// thousand links is written often.
QByteArray QueueText(const QVector<TDownloadQueue::TEntry>& entries,
                     const std::pair<QString, QString>& offered) {
  QByteArray out;
  out.reserve(256 + entries.size() * 160);
  // "version" comes first, so every AppendField that follows can begin with its comma.
  out += "{\"version\":2";
  // An empty offered link is not written, and it reads back as no offer.
  if (!offered.first.isEmpty()) {
    out += ",\"offered\":{\"link\":";
    AppendString(out, offered.first);
    AppendField(out, "folder", offered.second);
    out += '}';
  }
  out += ",\"entries\":[";
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const TDownloadQueue::TEntry& entry = entries[i];
    // Each entry starts on its own line: the first after "[", the others after a comma.
    out += i == 0 ? "\n{\"id\":" : ",\n{\"id\":";
    out += QByteArray::number(static_cast<qulonglong>(entry.Id));
    AppendField(out, "link", entry.Link);
    AppendField(out, "folder", entry.Folder);
    AppendField(out, "state", NameOfState(entry.State));
    AppendOutcome(out, entry);
    // The size is written only when it is known.
    if (entry.Size >= 0) AppendField(out, "size", entry.Size);
    out += '}';
  }
  out += "\n]}\n";
  return out;
}

int OpenFolder(const QString& folder, bool create) {
  const QByteArray native = QFile::encodeName(folder);
  if (create) {
    // The folder's parent path is made first, then the folder itself with mode 0700. A mkdir that
    // fails because the folder exists is ignored, and open reports any real problem.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(native.constData(), 0700);
  }
  // O_NOFOLLOW makes the open fail when the folder's own name is a symbolic link, and O_DIRECTORY
  // makes it fail when the name is no folder.
  return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int WriteQueueFile(const QString& path, const QByteArray& bytes) {
  const int dir = OpenFolder(QFileInfo(path).absolutePath(), true);
  if (dir < 0) return errno;
  // The file is written by its bare name relative to the opened folder's descriptor.
  const int error = WriteAtomically(dir, QFile::encodeName(QFileInfo(path).fileName()), bytes);
  ::close(dir);
  return error;
}

bool ReadQueueFile(int dir, const QByteArray& name, QByteArray& bytes, bool& exists) {
  exists = true;
  struct stat info {};
  // A missing file reads as an empty queue and returns true. Any other stat failure returns false
  // with exists still true.
  if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    exists = errno != ENOENT;
    return !exists;
  }
  // With AT_SYMLINK_NOFOLLOW a symbolic link is not a regular file, so it is refused here, as is a
  // file over the size limit.
  if (!S_ISREG(info.st_mode) || info.st_size > TDownloadQueue::MaxQueueFileBytes) return false;
  // O_NONBLOCK keeps the open from blocking if a FIFO took the name after the stat.
  const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The name can be replaced between the stat and the open, so the descriptor itself is checked
  // again.
  bool valid = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[65536];
  while (valid) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file ends a good read; a read error makes the whole read invalid.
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

bool ReadEntries(const QByteArray& bytes, QVector<TDownloadQueue::TEntry>& entries, int& skipped) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  const QJsonObject root = document.object();
  // A parse error, a root that is not an object, or a missing "entries" array means the text is no
  // queue.
  if (error.error != QJsonParseError::NoError || !document.isObject() ||
      !root.value(QStringLiteral("entries")).isArray())
    return false;
  int interrupted = 0;
  for (const QJsonValue& value : root.value(QStringLiteral("entries")).toArray()) {
    TDownloadQueue::TEntry entry;
    const TEntryRead read = ReadEntry(value, entry);
    // A single damaged entry rejects the whole text.
    if (read == erDamaged) return false;
    if (read == erUnknown) {
      // skipped is only added to, so the caller sets its starting value.
      ++skipped;
      continue;
    }
    // Interrupted: it waits again, before every other waiting link.
    if (entry.State == TDownloadQueue::qsDownloading) {
      entry.State = TDownloadQueue::qsWaiting;
      // Interrupted entries keep their relative order at the front. For stored [done A,
      // downloading B, waiting C, downloading D], the result is [B, D, A, C], with B and D
      // waiting.
      entries.insert(interrupted++, entry);
    } else {
      entries.append(entry);
    }
  }
  TDownloadQueue::TEntry offered;
  // A missing "offered" reads as an empty object, which gives an empty link that is not inserted.
  const QJsonObject stored = root.value(QStringLiteral("offered")).toObject();
  offered.Link = stored.value(QStringLiteral("link")).toString();
  offered.Folder = stored.value(QStringLiteral("folder")).toString();
  // An offered link that already waits in the queue is not added a second time.
  const bool known = std::any_of(entries.begin(), entries.end(), [&offered](const auto& entry) {
    return entry.State == TDownloadQueue::qsWaiting && entry.Link == offered.Link;
  });
  if (!offered.Link.isEmpty() && QDir::isAbsolutePath(offered.Folder) && !known) {
    // The offered link goes before the first waiting entry after the interrupted ones. With [B, D,
    // A done, C waiting], it is placed between A and C.
    qsizetype at = interrupted;
    while (at < entries.size() && entries[at].State != TDownloadQueue::qsWaiting) ++at;
    entries.insert(at, offered);
  }
  return true;
}

}  // namespace queue_file
