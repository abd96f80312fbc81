#include "transfer/file_names.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "transfer/fetch_outcome.h"

namespace {

using enum TOutcomeKind;
using enum TOutputKind;

// As the kernel's own bound on a chain of links, so a loop ends.
constexpr int MaxLinkHops = 40;
// A FIFO tells no writer when a reader comes: it is asked again this often.
constexpr std::chrono::milliseconds ReaderWait{50};

// The path a chain of symbolic links leads to, also when the last one leads to nothing yet; a
// loop ends on a link.
std::string LinkTarget(std::string path) {
  for (int hop = 0; hop < MaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) return path;
    target.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (target.front() != '/' && slash != std::string::npos) {
      target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  return path;
}

// A descriptor connected to the socket at path, or -errno.
int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

// A descriptor writing into what stands at path, never creating, truncating or replacing it, or
// -errno. A FIFO without a reader refuses a writer that does not wait, so it is asked again until
// one comes or the run stops (-ECANCELED): a blocked open could not be stopped.
int OpenForWriting(const std::string& path, std::stop_token stop) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -errno;
  if (S_ISSOCK(st.st_mode)) return ConnectSocket(path);
  std::mutex mutex;
  std::condition_variable_any never;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      // Written as a pipe is: a slow reader holds the writer back.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || !S_ISFIFO(st.st_mode)) return -errno;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, ReaderWait, [] { return false; });
    if (stop.stop_requested()) return -ECANCELED;
  }
}

// The stream the user named, opened into held; nothing when it may go on.
std::optional<TRunOutcome> OpenNamedStream(THeldPart& held, const std::string& path,
                                           std::stop_token stop) {
  const int fd = OpenForWriting(path, std::move(stop));
  if (fd == -ECANCELED) return TRunOutcome{okAborted};
  if (fd < 0) return OpenFailure(-fd);
  held.File.OpenStream(fd, true);
  return std::nullopt;
}

// The number of the name a run downloads to, or why it cannot start.
struct TNameChoice {
  int Number = 0;
  std::optional<TRunOutcome> Failure;
};

// This link's own kept ".part" under any of the title's names, opened; nothing when none.
std::optional<TNameChoice> OwnKeptName(TPartFile& file, const TFileNames& names,
                                       const std::string& key) {
  const std::string& folder = names.Folder;
  for (int number = 1; number <= names.Last(); ++number) {
    const std::string name = names.Numbered(number);
    TPartIdentity kept;
    if (!TPartFile::Exists(folder, name) || !TPartFile::KeptIdentity(folder, name, kept) ||
        kept.Key != key) {
      continue;
    }
    const int error = file.Open(folder, name);
    // Set aside like another link's part: it has a name someone else chose too.
    if (error == EMLINK) continue;
    if (error != 0) return TNameChoice{0, OpenFailure(error)};
    // Its identity may have changed between the look and the lock.
    if (!file.Identity().Known() || file.Identity().Key == key) return TNameChoice{number, {}};
    file.Release();
  }
  return std::nullopt;
}

// This link's own kept ".part" is continued (opened); only when there is none the first name
// whose ".part" no other download holds or keeps, and no other name shares, is taken. A name whose
// final file exists may be taken: the commit goes on to a free one.
TNameChoice ChooseName(TPartFile& file, TNameReservation& reserved, const TFileNames& names,
                       const std::string& key) {
  if (auto own = OwnKeptName(file, names, key)) return *own;
  const std::string& folder = names.Folder;
  for (int number = 1; number <= names.Last(); ++number) {
    const std::string name = names.Numbered(number);
    if (!TPartFile::Exists(folder, name)) {
      // Another download of this process may have chosen it and not made its ".part" yet.
      if (reserved.Take(folder + "/" + name)) return {number, {}};
      continue;
    }
    TPartIdentity kept;
    if (TPartFile::KeptIdentity(folder, name, kept)) continue;
    // Bytes that nothing identifies belong to no download: the name is free, unless a writer
    // holds it.
    const int error = file.Open(folder, name);
    if (error == EWOULDBLOCK || error == EMLINK) continue;
    if (error != 0) return {0, OpenFailure(error)};
    if (!file.Identity().Known()) return {number, {}};
    file.Release();
  }
  return {0, TRunOutcome{okCannotCreate, EEXIST}};
}

}  // namespace

TOutputTarget OutputTargetOf(const std::string& outputPath) {
  if (outputPath.empty() || outputPath.back() == '/') return {otTitled, outputPath};
  if (outputPath == "-") return {otStandardOutput, outputPath};
  struct stat st {};
  // Asked through the kernel first: a link of /proc ("-O >(command)") names no path to follow.
  if (::stat(outputPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return {S_ISDIR(st.st_mode) ? otFolder : otStream, outputPath};
  }
  // Nothing there yet, or what cannot be looked at: the file's own open tells why.
  return {otFile, LinkTarget(outputPath)};
}

// The names of the run's file.
TFileNames NamesOf(const TRunInput& input, const std::string& extension) {
  const std::string title = input.Kind == TLinkKind::lkDirect
                                ? AddressFileName(input.PageUrl).Title
                                : FileTitle(input.LinkText, input.LinkKey, extension);
  TFileNames names{input.DownloadFolder, title, extension};
  names.Target = OutputTargetOf(input.OutputPath);
  if (input.OutputPath.empty() || names.Target.Kind == otStandardOutput) return names;
  const std::string& path = names.Target.Path;
  const std::size_t slash = path.rfind('/');
  names.Folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (slash == 0) names.Folder = "/";
  names.Fixed = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return names;
}

// Saved under the first name from its own on that no file takes (a direct file under its
// server's name when it gave one); a path the user named is replaced, as the user asked. A name
// other than the one the download went by is told.
TRunOutcome CommitFile(THeldPart& held, const TFileNames& names) {
  const bool named = !names.Fixed.empty() || held.File.IsStream();
  TFileNames final = names;
  int first = held.NameNumber;
  // The server's name replaces the one the address gave, from its own first name on.
  if (!named && !held.ServerName.empty()) {
    const TFileNameParts server = SafeFileName(held.ServerName);
    final.Title = server.Title;
    final.Extension = server.Extension;
    first = 1;
  }
  const int error = named
                        ? held.File.CommitReplacing()
                        : held.File.Commit([&final](int number) { return final.Numbered(number); },
                                           first, final.Last());
  if (error != 0) return {okCannotWrite, error};
  TRunOutcome success{okSuccess};
  if (!named && held.File.Name() != names.Numbered(1)) {
    success.SavedAs = held.File.Name();
  }
  return success;
}

// The file is opened, or its name chosen, before the file request; nothing when it may go on.
std::optional<TRunOutcome> PrepareFile(const TRunInput& input, THeldPart& held,
                                       const TFileNames& names, std::stop_token stop) {
  if (held.File.IsOpen()) return std::nullopt;
  struct stat st {};
  switch (names.Target.Kind) {
    case otStandardOutput:
      held.File.OpenStream(STDOUT_FILENO, false);
      return std::nullopt;
    case otStream:
      return OpenNamedStream(held, names.Target.Path, std::move(stop));
    case otFolder:
      return TRunOutcome{okOutputIsFolder, 0, input.OutputPath};
    case otFile:
      // A chain of links that never ends: the last link would be replaced.
      if (::lstat(names.Target.Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return TRunOutcome{okCannotCreate, ELOOP};
      }
      break;
    case otTitled:
      break;
  }
  if (input.Settings.NoClobber &&
      ::stat((names.Folder + "/" + names.Numbered(1)).c_str(), &st) == 0) {
    return TRunOutcome{okAlreadyThere, 0, names.Numbered(1)};
  }
  const TNameChoice choice = ChooseName(held.File, held.Reserved, names, input.LinkKey);
  if (choice.Failure) return choice.Failure;
  held.NameNumber = choice.Number;
  return std::nullopt;
}
