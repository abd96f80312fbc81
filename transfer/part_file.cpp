#include "transfer/part_file.h"

#include <fcntl.h>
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
  FinalPath_ = folder + "/" + name;
  PartPath_ = FinalPath_ + ".part";
  // No link is followed: the file is ours, in the folder, whatever stood under its name.
  Fd_ = ::open(PartPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (Fd_ < 0) {
    const int error = errno;
    PartPath_.clear();
    return error;
  }
  Written_ = 0;
  Finished_ = false;
  return 0;
}

int TPartFile::WriteUpTo(const char* body, std::int64_t size) {
  if (Fd_ < 0) return EBADF;
  while (Written_ < size) {
    const ssize_t done = ::write(Fd_, body + Written_, static_cast<std::size_t>(size - Written_));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;
    Written_ += done;
  }
  return 0;
}

int TPartFile::Close() {
  if (Fd_ < 0) return 0;
  const int result = ::close(Fd_);
  Fd_ = -1;
  return result == 0 ? 0 : errno;
}

int TPartFile::Commit() {
  if (const int error = Close()) return error;
  if (PartPath_.empty()) return EBADF;
  if (std::rename(PartPath_.c_str(), FinalPath_.c_str()) != 0) return errno;
  Finished_ = true;
  return 0;
}

void TPartFile::Discard() {
  Close();
  if (!Finished_ && !PartPath_.empty()) ::unlink(PartPath_.c_str());
  PartPath_.clear();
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
