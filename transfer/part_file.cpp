#include "transfer/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

namespace {

// The first identities named no ranges: their bytes were the file's first ones, as many as the
// file held.
constexpr char InfoHeaderOfPrefix[] = "KovaroDL part 1";
constexpr char InfoHeader[] = "KovaroDL part 2";
// Room for the ranges of many interrupted connections.
constexpr std::size_t MaxInfoBytes = 64 * 1024;

// Opens a name that must be a regular file; anything else is refused with ENXIO before a read or
// a write could wait on it.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -(errno == ENXIO || errno == EAGAIN ? ENXIO : errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -ENXIO;
  }
  // A second name for the file would let our writes change a file we never chose.
  if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1) {
    ::close(fd);
    return -EMLINK;
  }
  // Regular files never wait; the flag only guarded the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Makes a rename in the folder survive a power cut.
void SyncFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// What a kept identity says: the file it was started for and the ranges of it on the disk
// (nothing for an identity of the first kind, whose bytes are the file's first ones).
struct TReadIdentity {
  TPartIdentity Identity;
  std::optional<TByteRanges> Ranges;
};

bool ParseIdentityLine(const std::string& line, TReadIdentity& read, std::set<std::string>& named) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = line.substr(0, equals);
  const std::string value = line.substr(equals + 1);
  // A name given twice was never written by us: neither of its values is to be believed.
  if (!named.insert(name).second) return false;
  if (name == "key") {
    read.Identity.Key = value;
  } else if (name == "size") {
    char* end = nullptr;
    read.Identity.Size = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') return false;
  } else if (name == "validator") {
    read.Identity.Validator = value;
  } else if (name == "ranges") {
    read.Ranges = TByteRanges::Parse(value);
    if (!read.Ranges) return false;
  }
  return true;
}

bool ReadIdentity(const std::string& path, TReadIdentity& identity) {
  const int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return false;
  std::string buffer(MaxInfoBytes, '\0');
  std::size_t size = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
    if (size == buffer.size()) break;
  }
  ::close(fd);
  if (size == 0 || size == buffer.size()) return false;
  buffer.resize(size);
  std::istringstream lines(buffer);
  std::string line;
  if (!std::getline(lines, line) || (line != InfoHeader && line != InfoHeaderOfPrefix)) {
    return false;
  }
  const bool withRanges = line == InfoHeader;
  TReadIdentity read;
  std::set<std::string> named;
  while (std::getline(lines, line)) {
    if (!ParseIdentityLine(line, read, named)) return false;
  }
  if (!read.Identity.Known() || withRanges != read.Ranges.has_value()) return false;
  // Bytes past the file's end are bytes no server sends.
  if (read.Ranges && !read.Ranges->Empty() &&
      read.Ranges->Items().back().End > read.Identity.Size) {
    return false;
  }
  identity = read;
  return true;
}

bool ReadIdentity(const std::string& path, TPartIdentity& identity) {
  TReadIdentity read;
  if (!ReadIdentity(path, read)) return false;
  identity = read.Identity;
  return true;
}

// Whether the file has a hole before its end: by SEEK_HOLE where the file system tells holes,
// else by fewer blocks than its bytes take.
bool HasHoles(int fd, const struct stat& st) {
  if (st.st_size == 0) return false;
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  ::lseek(fd, 0, SEEK_SET);
  if (hole >= 0) return hole < st.st_size;
  return static_cast<std::int64_t>(st.st_blocks) * 512 < static_cast<std::int64_t>(st.st_size);
}

// Locks the file opened under path, and learns its state; EWOULDBLOCK when another writer holds
// it or the name no longer stands for it.
int LockAsNamed(int fd, const std::string& path, struct stat& opened) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  if (::fstat(fd, &opened) != 0) return errno;
  struct stat named {};
  // The writer before us finished or gave up between our open and our lock: the name now
  // stands for another file, or none, so this one is not the one to write.
  if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
      named.st_dev != opened.st_dev) {
    return EWOULDBLOCK;
  }
  return 0;
}

std::atomic<bool> RefuseNoReplaceFlag{false};
std::atomic<int> FinalFlushFault{0};

int FinalFlush(int fd) {
  if (const int fault = FinalFlushFault.load()) return fault;
  return ::fsync(fd) != 0 ? errno : 0;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n", 0) != std::string::npos;
}

// A slash, a zero byte, "." or "..": the name could lead out of its folder.
bool LeavesTheFolder(const std::string& name) {
  return name.empty() || name == "." || name == ".." ||
         name.find_first_of(std::string("/\0", 2)) != std::string::npos;
}

}  // namespace

TPartFile::~TPartFile() { Discard(); }

bool TPartFile::Exists(const std::string& folder, const std::string& name) {
  struct stat st {};
  return ::lstat((folder + "/" + name + ".part").c_str(), &st) == 0;
}

bool TPartFile::KeptIdentity(const std::string& folder, const std::string& name,
                             TPartIdentity& identity) {
  return ReadIdentity(folder + "/." + name + ".part.info", identity);
}

std::int64_t TPartFile::KeptBytes(const std::string& folder, const std::string& name) {
  TReadIdentity kept;
  struct stat st {};
  if (name.empty() || ::lstat((folder + "/" + name + ".part").c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || !ReadIdentity(folder + "/." + name + ".part.info", kept) ||
      st.st_size > kept.Identity.Size) {
    return 0;
  }
  if (!kept.Ranges) return st.st_size;
  TByteRanges ranges = *kept.Ranges;
  ranges.ClipTo(st.st_size);
  return ranges.Total();
}

int TPartFile::OpenStream(int fd, bool owned) {
  Discard();
  Fd_ = fd;
  Stream_ = true;
  OwnsStream_ = owned;
  Name_ = "-";
  Identity_ = {};
  const std::lock_guard lock(Mutex_);
  Done_.Clear();
  Reserved_.Clear();
  CanReserve_ = false;
  return 0;
}

int TPartFile::Open(const std::string& folder, const std::string& name) {
  Discard();
  if (LeavesTheFolder(name)) return EINVAL;
  const std::string finalPath = folder + "/" + name;
  const std::string partPath = finalPath + ".part";
  // No link is followed: the file is ours, in the folder, whatever stood under its name.
  const int fd = OpenRegular(partPath, O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return -fd;
  struct stat opened {};
  if (const int error = LockAsNamed(fd, partPath, opened)) {
    ::close(fd);
    return error;
  }
  Fd_ = fd;
  PartPath_ = partPath;
  InfoPath_ = folder + "/." + name + ".part.info";
  FinalPath_ = finalPath;
  Folder_ = folder;
  Name_ = name;
  Identity_ = {};
  const std::lock_guard lock(Mutex_);
  Done_.Clear();
  Done_.Add(0, opened.st_size);
  Reserved_.Clear();
  CanReserve_ = true;
  SinceCheckpoint_ = 0;
  LastCheckpoint_ = std::chrono::steady_clock::now();
  if (opened.st_size == 0) return 0;
  // Kept bytes without a valid identity, or more of them than the file has, cannot be continued.
  TReadIdentity kept;
  if (!ReadIdentity(InfoPath_, kept) || opened.st_size > kept.Identity.Size) return 0;
  // One writer from the first byte on leaves no hole: holes show a prefix that is none.
  if (!kept.Ranges && HasHoles(fd, opened)) return 0;
  Identity_ = kept.Identity;
  // Only ranges the identity names were flushed before it was written; bytes past the file's end
  // were never there.
  if (kept.Ranges) {
    Done_ = *kept.Ranges;
    Done_.ClipTo(opened.st_size);
    return 0;
  }
  // Bytes written at later offsets must never be taken for a prefix: the identity names its
  // ranges from now on, or the bytes are not continued.
  if (WriteIdentity(Identity_, Done_) != 0) Identity_ = {};
  return 0;
}

std::int64_t TPartFile::Written() const {
  const std::lock_guard lock(Mutex_);
  return Done_.Total();
}

TByteRanges TPartFile::Done() const {
  const std::lock_guard lock(Mutex_);
  return Done_;
}

int TPartFile::Restart() {
  if (Fd_ < 0) return EBADF;
  // What went out cannot be taken back.
  if (Stream_) return Written() == 0 ? 0 : ESPIPE;
  RemoveIdentity();
  if (::ftruncate(Fd_, 0) != 0) return errno;
  const std::lock_guard lock(Mutex_);
  Done_.Clear();
  // Truncation gave back every block, the reserved ones too.
  Reserved_.Clear();
  SinceCheckpoint_ = 0;
  return 0;
}

int TPartFile::SetIdentity(const TPartIdentity& identity) {
  if (Fd_ < 0) return EBADF;
  if (Stream_) {
    Identity_ = identity;
    return 0;
  }
  if (!identity.Known() || HasLineBreak(identity.Key) || HasLineBreak(identity.Validator)) {
    RemoveIdentity();
    return 0;
  }
  // The bytes already there were flushed or they are none: a new identity is set only for a
  // file that starts anew or that was just opened.
  const int error = WriteIdentity(identity, Done());
  if (error == 0) Identity_ = identity;
  return error;
}

int TPartFile::WriteIdentity(const TPartIdentity& identity, const TByteRanges& ranges) {
  // Written whole under another name and renamed, so a crash leaves the old identity or the new.
  const std::string temporary = InfoPath_ + ".new";
  // Whatever stands under the temporary name, also another name of someone's file, is left to
  // its other names: ours is made anew.
  ::unlink(temporary.c_str());
  const int fd = OpenRegular(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -fd;
  const std::string text = std::string(InfoHeader) + "\nkey=" + identity.Key +
                           "\nsize=" + std::to_string(identity.Size) +
                           "\nvalidator=" + identity.Validator + "\nranges=" + ranges.Text() + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int error = !written ? (errno != 0 ? errno : EIO) : (::fsync(fd) != 0 ? errno : 0);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), InfoPath_.c_str()) == 0) {
    SyncFolder(InfoPath_);
    return 0;
  }
  const int failure = error != 0 ? error : errno;
  ::unlink(temporary.c_str());
  return failure;
}

int TPartFile::Write(const char* data, std::size_t size) {
  std::int64_t end = 0;
  {
    const std::lock_guard lock(Mutex_);
    if (!Done_.Empty()) end = Done_.Items().back().End;
  }
  return WriteAt(end, data, size);
}

int TPartFile::WriteAt(std::int64_t offset, const char* data, std::size_t size) {
  if (Fd_ < 0) return EBADF;
  {
    const std::lock_guard lock(Mutex_);
    if (const int error = ReserveAhead(offset, offset + static_cast<std::int64_t>(size))) {
      return error;
    }
  }
  std::int64_t at = offset;
  int error = 0;
  while (size > 0) {
    // A stream takes the bytes in the order they come; only one connection writes to it.
    const ssize_t done = Stream_ ? ::write(Fd_, data, size) : ::pwrite(Fd_, data, size, at);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      error = done < 0 ? errno : ENOSPC;
      break;
    }
    at += done;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  const std::lock_guard lock(Mutex_);
  Done_.Add(offset, at);
  SinceCheckpoint_ += at - offset;
  return error;
}

int TPartFile::ReserveAhead(std::int64_t begin, std::int64_t end) {
  // Only a size the server announced bounds the reservation: a false one costs one step.
  const std::int64_t limit = Identity_.Size;
  if (!CanReserve_ || begin >= limit || Reserved_.Covers(begin, std::min(end, limit))) return 0;
  const std::int64_t target = std::min(end + ReserveStep, limit);
  for (;;) {
    if (::fallocate(Fd_, FALLOC_FL_KEEP_SIZE, begin, target - begin) == 0) {
      Reserved_.Add(begin, target);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT) return errno;
    // No reservation here (EOPNOTSUPP and the like): the writes alone say whether it fits.
    CanReserve_ = false;
    Reserved_.Clear();
    return 0;
  }
}

void TPartFile::ReleaseReserve() {
  if (Fd_ < 0) return;
  const std::lock_guard lock(Mutex_);
  for (const TByteRange& reserved : Reserved_.Items()) {
    for (const TByteRange& gap : Done_.Gaps(reserved.Begin, reserved.End)) {
      ::fallocate(Fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, gap.Begin, gap.Size());
    }
  }
  Reserved_.Clear();
}

int TPartFile::Checkpoint() {
  const std::lock_guard checkpoint(CheckpointMutex_);
  return CheckpointHeld();
}

int TPartFile::CheckpointHeld() {
  if (Fd_ < 0) return EBADF;
  if (Stream_) return 0;
  TByteRanges ranges;
  {
    const std::lock_guard lock(Mutex_);
    ranges = Done_;
    SinceCheckpoint_ = 0;
    LastCheckpoint_ = std::chrono::steady_clock::now();
  }
  if (!Identity_.Known()) return 0;
  // Every byte of those ranges was written before this flush began.
  if (::fdatasync(Fd_) != 0) return errno;
  return WriteIdentity(Identity_, ranges);
}

void TPartFile::CheckpointWhenDue() {
  {
    const std::lock_guard lock(Mutex_);
    if (SinceCheckpoint_ < CheckpointBytes &&
        std::chrono::steady_clock::now() - LastCheckpoint_ < CheckpointEvery) {
      return;
    }
  }
  const std::unique_lock checkpoint(CheckpointMutex_, std::try_to_lock);
  if (checkpoint.owns_lock()) CheckpointHeld();
}

int TPartFile::Close() {
  if (Fd_ < 0) return 0;
  const int result = Stream_ && !OwnsStream_ ? 0 : ::close(Fd_);
  Fd_ = -1;
  Stream_ = false;
  OwnsStream_ = false;
  PartPath_.clear();
  InfoPath_.clear();
  return result == 0 ? 0 : errno;
}

void TPartFile::RemoveIdentity() {
  if (!InfoPath_.empty()) ::unlink(InfoPath_.c_str());
  Identity_ = {};
}

int TPartFile::Commit() {
  const std::string name = Name_;
  return Commit([&name](int) { return name; }, 1, 1);
}

int TPartFile::CommitReplacing() {
  if (Fd_ < 0) return EBADF;
  if (Stream_) return Close();
  if (const int error = FinalFlush(Fd_)) return KeepUnflushed(error);
  const int error = std::rename(PartPath_.c_str(), FinalPath_.c_str()) != 0 ? errno : 0;
  return EndCommit(error);
}

int TPartFile::KeepUnflushed(int error) {
  if (!Identity_.Known()) {
    Discard();
    return error;
  }
  // A failed flush may have dropped the bytes written since the last checkpoint, so no new
  // ranges are recorded: the last recorded ones are what the disk surely holds.
  ReleaseReserve();
  Close();
  return error;
}

int TPartFile::EndCommit(int error) {
  if (error != 0) {
    Discard();
    return error;
  }
  SyncFolder(FinalPath_);
  RemoveIdentity();
  return Close();
}

int TPartFile::Commit(const std::function<std::string(int)>& nameFor, int first, int last) {
  if (Fd_ < 0) return EBADF;
  if (Stream_) return Close();
  if (const int error = FinalFlush(Fd_)) return KeepUnflushed(error);
  // Renamed while still locked, so no other writer can take the file between the two steps.
  int error = EEXIST;
  for (int number = first; number <= last && error == EEXIST; ++number) {
    const std::string name = nameFor(number);
    error = RenameNoReplace(PartPath_, Folder_ + "/" + name);
    if (error == 0) {
      Name_ = name;
      FinalPath_ = Folder_ + "/" + name;
    }
  }
  return EndCommit(error);
}

void TPartFile::Keep() {
  if (Fd_ < 0) return;
  if (!Identity_.Known() || Written() <= 0) {
    Discard();
    return;
  }
  // Should the ranges not be recorded now, the last ones recorded still hold.
  Checkpoint();
  ReleaseReserve();
  Close();
}

int TPartFile::DiscardKept(const std::string& folder, const std::string& name) {
  if (!Exists(folder, name)) return 0;
  TPartFile kept;
  if (const int error = kept.Open(folder, name)) return error;
  kept.Discard();
  return 0;
}

void TPartFile::Discard() {
  if (Fd_ < 0) return;
  if (!Stream_) ::unlink(PartPath_.c_str());
  RemoveIdentity();
  Close();
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (!RefuseNoReplaceFlag &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (!RefuseNoReplaceFlag && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return errno;
  }
  // A hard link is never made over an existing name either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    // Two names for one file would let a later run empty the saved file through the other.
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

void RefuseNoReplaceFlagForTests(bool refuse) { RefuseNoReplaceFlag = refuse; }

void FailFinalFlushForTests(int error) { FinalFlushFault = error; }

namespace {
std::string Text(const char* source) {
  return QCoreApplication::translate("FileError", source).toStdString();
}
}  // namespace

std::string FileErrorText(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return Text(QT_TRANSLATE_NOOP("FileError", "brak miejsca na dysku"));
    case EFBIG:
      return Text(QT_TRANSLATE_NOOP("FileError", "plik jest za duży"));
    case EACCES:
    case EPERM:
      return Text(QT_TRANSLATE_NOOP("FileError", "brak uprawnień"));
    case EROFS:
      return Text(QT_TRANSLATE_NOOP("FileError", "dysk tylko do odczytu"));
    case ENAMETOOLONG:
      return Text(QT_TRANSLATE_NOOP("FileError", "zbyt długa nazwa"));
    case ENOENT:
    case ENOTDIR:
      return Text(QT_TRANSLATE_NOOP("FileError", "brak folderu"));
    case EWOULDBLOCK:
      return Text(QT_TRANSLATE_NOOP("FileError", "plik zapisuje inny program"));
    case EINVAL:
    case ELOOP:
      return Text(QT_TRANSLATE_NOOP("FileError", "niedozwolona nazwa"));
    case EISDIR:
      return Text(QT_TRANSLATE_NOOP("FileError", "pod tą nazwą jest folder"));
    case EEXIST:
      return Text(QT_TRANSLATE_NOOP("FileError", "wszystkie nazwy pliku są już zajęte"));
    case EIO:
      return Text(QT_TRANSLATE_NOOP("FileError", "błąd wejścia-wyjścia"));
    case EPIPE:
      return Text(QT_TRANSLATE_NOOP("FileError", "wyjście zostało zamknięte"));
    case ENXIO:
      return Text(QT_TRANSLATE_NOOP("FileError", "pod tą nazwą nie ma zwykłego pliku"));
    default:
      return QCoreApplication::translate("FileError", "błąd systemu nr %1")
          .arg(error)
          .toStdString();
  }
}
