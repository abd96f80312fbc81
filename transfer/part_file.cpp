#include "transfer/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

TPartFile::~TPartFile() { Discard(); }

int TPartFile::Create(const std::string& folder, const std::string& name) {
  Discard();
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return EINVAL;
  }
  const std::string finalPath = folder + "/" + name;
  const std::string partPath = finalPath + ".part";
  // Opened without emptying it: until the lock is ours the file may be another writer's. No
  // link is followed: the file is ours, in the folder, whatever stood under its name.
  const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  struct stat opened {};
  struct stat named {};
  int error = 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  } else if (::fstat(fd, &opened) != 0) {
    error = errno;
  } else if (::lstat(partPath.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
             named.st_dev != opened.st_dev) {
    // The writer before us finished or gave up between our open and our lock: the name now
    // stands for another file, or none, so this one is not the one to write.
    error = EWOULDBLOCK;
  } else if (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  Fd_ = fd;
  Written_ = 0;
  PartPath_ = partPath;
  FinalPath_ = finalPath;
  return 0;
}

int TPartFile::Write(const char* data, std::size_t size) {
  if (Fd_ < 0) return EBADF;
  while (size > 0) {
    const ssize_t done = ::write(Fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;
    Written_ += done;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

int TPartFile::Close() {
  if (Fd_ < 0) return 0;
  const int result = ::close(Fd_);
  Fd_ = -1;
  PartPath_.clear();
  return result == 0 ? 0 : errno;
}

int TPartFile::Commit() {
  if (Fd_ < 0) return EBADF;
  // Renamed while still locked, so no other writer can take the file between the two steps.
  if (std::rename(PartPath_.c_str(), FinalPath_.c_str()) != 0) {
    const int error = errno;
    Discard();
    return error;
  }
  return Close();
}

void TPartFile::Discard() {
  if (Fd_ < 0) return;
  ::unlink(PartPath_.c_str());
  Close();
}

std::string FileErrorText(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "brak miejsca na dysku";
    case EFBIG:
      return "plik jest za duży";
    case EACCES:
    case EPERM:
      return "brak uprawnień";
    case EROFS:
      return "dysk tylko do odczytu";
    case ENAMETOOLONG:
      return "zbyt długa nazwa";
    case ENOENT:
    case ENOTDIR:
      return "brak folderu";
    case EWOULDBLOCK:
      return "plik zapisuje inny program";
    case EINVAL:
    case ELOOP:
      return "niedozwolona nazwa";
    case EISDIR:
      return "pod tą nazwą jest folder";
    case EIO:
      return "błąd wejścia-wyjścia";
    default:
      return "błąd systemu nr " + std::to_string(error);
  }
}
