#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What a ".part" file was started for, kept beside it so that a later run continues it only
// with bytes of the same file.
struct TPartIdentity {
  std::string Key;
  std::int64_t Size = -1;
  std::string Validator;

  bool Known() const { return !Key.empty() && Size > 0; }
  friend bool operator==(const TPartIdentity&, const TPartIdentity&) = default;
};

// The output file while it arrives: "<name>.part" in the download folder, written as the body
// arrives, renamed to its final name only when the whole body is in it. An interrupted file of
// announced size may be kept for a later run, with its identity in a hidden file beside it
// (".<name>.part.info"); anything else unfinished is removed. Its writer holds a lock on it from
// opening to the end, so two runs never write one file. Error results are errno numbers.
class TPartFile {
 public:
  TPartFile() = default;
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  // An unfinished file that was not kept never outlives its owner.
  ~TPartFile();

  // Opens the file locked, keeping what an earlier run left in it. A name that could leave the
  // folder (a slash, a zero byte, "." or "..") is refused with EINVAL; a file that another
  // writer holds is refused with EWOULDBLOCK and left as it is; anything but a regular file (a
  // FIFO, a device) is refused with ENXIO, without waiting; a file that has another name too (a
  // hard link) is refused with EMLINK, so it is never written through.
  int Open(const std::string& folder, const std::string& name);
  // Whether anything stands under the unfinished file's name.
  static bool Exists(const std::string& folder, const std::string& name);
  // What the identity beside the unfinished file of that name says, read without taking the
  // file; false when nothing identifies it.
  static bool KeptIdentity(const std::string& folder, const std::string& name,
                           TPartIdentity& identity);
  bool IsOpen() const { return Fd_ >= 0; }
  // The bytes in the file: what was kept from earlier plus what was written since.
  std::int64_t Written() const { return Written_; }
  // What the kept bytes were started for; unknown when nothing identifies them.
  const TPartIdentity& Identity() const { return Identity_; }
  const std::string& PartPath() const { return PartPath_; }
  const std::string& FinalPath() const { return FinalPath_; }
  // The final name the file was opened for, and after a commit the one it was saved under.
  const std::string& Name() const { return Name_; }

  // Empties the file and forgets its identity: the next bytes start it anew.
  int Restart();
  // Records what the bytes to come belong to, beside the file.
  int SetIdentity(const TPartIdentity& identity);
  // Appends the bytes. Space is reserved ahead of them in steps, never past the announced size;
  // ENOSPC when the rest of the file cannot fit, before any of these bytes is written.
  int Write(const char* data, std::size_t size);
  // How far ahead of the write position space is reserved.
  static constexpr std::int64_t ReserveStep = std::int64_t{64} << 20;
  // Renames the file to its final name and closes it; an existing file of that name is never
  // replaced (EEXIST). The bytes reach the disk before the rename, and the rename before it
  // returns.
  int Commit();
  // As Commit, under the first of nameFor(first) ... nameFor(last) that no file takes.
  int Commit(const std::function<std::string(int)>& nameFor, int first, int last);
  // Closes the file and leaves it, with its identity, for a later run; a file that no identity
  // would let a later run continue is removed.
  void Keep();
  // Removes the unfinished file and closes it; an earlier file of the final name stays.
  void Discard();
  // Closes the file and leaves it and its identity exactly as they are.
  void Release() { Close(); }
  // Removes a file kept by an ended run, and its identity, under the file's lock: a file another
  // writer holds is left as it is (EWOULDBLOCK), so is one with a second name (EMLINK). 0 also
  // when nothing stands under the name.
  static int DiscardKept(const std::string& folder, const std::string& name);

 private:
  int Close();
  void RemoveIdentity();
  // Keeps the reservation about one step ahead of the bytes about to be written; an error only
  // when the disk is full.
  int ReserveAhead(std::int64_t end);
  // Gives back what was reserved beyond the bytes written.
  void ReleaseReserve();

  int Fd_ = -1;
  std::int64_t Written_ = 0;
  // The end of the space known to be reserved; -1 when the file system cannot reserve.
  std::int64_t Reserved_ = 0;
  TPartIdentity Identity_;
  std::string PartPath_;
  std::string InfoPath_;
  std::string FinalPath_;
  std::string Folder_;
  std::string Name_;
};

// Renames without ever replacing what stands under the new name (EEXIST), also what appears
// there meanwhile; where the file system refuses to be asked so, by a hard link and an unlink.
int RenameNoReplace(const std::string& from, const std::string& to);
// Tests: behave as on a file system that refuses the no-replace flag.
void RefuseNoReplaceFlagForTests(bool refuse);

// A short Polish description of an errno number for the status bar.
std::string FileErrorText(int error);
