#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The output file while it arrives: "<name>.part" in the download folder, written as the body
// arrives, renamed to its final name only when the whole body is in it, removed otherwise.
// Its writer holds a lock on it from creation to the end, so two runs never write one file.
// Error results are errno numbers (0 for success).
class TPartFile {
 public:
  TPartFile() = default;
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  // An unfinished file never outlives its owner.
  ~TPartFile();

  // Opens the file locked and empty, replacing an earlier unfinished one. A name that could
  // leave the folder (a slash, a zero byte, "." or "..") is refused with EINVAL; a file that
  // another writer holds is refused with EWOULDBLOCK and left as it is.
  int Create(const std::string& folder, const std::string& name);
  bool IsOpen() const { return Fd_ >= 0; }
  std::int64_t Written() const { return Written_; }
  const std::string& PartPath() const { return PartPath_; }
  const std::string& FinalPath() const { return FinalPath_; }

  // Appends the bytes.
  int Write(const char* data, std::size_t size);
  // Renames the file to its final name, replacing an earlier file of that name, and closes it.
  int Commit();
  // Removes the unfinished file and closes it; an earlier file of the final name stays.
  void Discard();

 private:
  int Close();

  int Fd_ = -1;
  std::int64_t Written_ = 0;
  std::string PartPath_;
  std::string FinalPath_;
};

// A short Polish description of an errno number for the status bar.
std::string FileErrorText(int error);
