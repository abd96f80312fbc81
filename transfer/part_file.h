#pragma once

#include <cstdint>
#include <string>

// The output file while it arrives: "<name>.part" in the download folder, renamed to its
// final name only when the whole body is in it, removed otherwise. Error results are errno
// numbers (0 for success).
class TPartFile {
 public:
  TPartFile() = default;
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  // An unfinished file never outlives its owner.
  ~TPartFile();

  // Creates the file empty, replacing an earlier unfinished one. A name that could leave the
  // folder (a slash, a zero byte, "." or "..") is refused with EINVAL.
  int Create(const std::string& folder, const std::string& name);
  bool IsOpen() const { return Fd_ >= 0; }
  std::int64_t Written() const { return Written_; }
  const std::string& PartPath() const { return PartPath_; }
  const std::string& FinalPath() const { return FinalPath_; }

  // Writes the bytes of the body that the file does not hold yet, so each byte is written once.
  int WriteUpTo(const char* body, std::int64_t size);
  int Close();
  // Renames the closed file to its final name, replacing an earlier file of that name.
  int Commit();
  // Closes and removes the unfinished file; an earlier file of the final name stays.
  void Discard();

 private:
  int Fd_ = -1;
  std::int64_t Written_ = 0;
  bool Finished_ = false;
  std::string PartPath_;
  std::string FinalPath_;
};

// A short Polish description of an errno number for the status bar.
std::string FileErrorText(int error);
