#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "transfer/byte_ranges.h"

// What a ".part" file was started for, kept beside it so that a later run continues it only
// with bytes of the same file.
struct TPartIdentity {
  std::string Key;
  std::int64_t Size = -1;
  std::string Validator;

  bool Known() const { return !Key.empty() && Size > 0; }
  friend bool operator==(const TPartIdentity&, const TPartIdentity&) = default;
};

// The output file while it arrives: "<name>.part" in the download folder, written at the
// offsets the body's ranges arrive for (from several connections at once), renamed to its final
// name only when the whole body is in it. An interrupted file of announced size may be kept for
// a later run, with its identity in a hidden file beside it (".<name>.part.info"): what the
// bytes belong to and which ranges of them reached the disk. Anything else unfinished is
// removed. Its writer holds a lock on it from opening to the end, so two runs never write one
// file. Error results are errno numbers. Writing and the figures may be used from any thread.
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
  // Writes to an open descriptor (the standard output, a device, a FIFO) instead of a file: the
  // bytes go out in the order they come, nothing is kept or renamed. A descriptor it owns is
  // closed at the end; any other stays open.
  int OpenStream(int fd, bool owned);
  bool IsStream() const { return Stream_; }
  // Whether anything stands under the unfinished file's name.
  static bool Exists(const std::string& folder, const std::string& name);
  // What the identity beside the unfinished file of that name says, read without taking the
  // file; false when nothing identifies it.
  static bool KeptIdentity(const std::string& folder, const std::string& name,
                           TPartIdentity& identity);
  // The bytes a later run would continue of the unfinished file of that name: those its identity
  // records, never the holes of a file written at several offsets; 0 when nothing identifies it.
  static std::int64_t KeptBytes(const std::string& folder, const std::string& name);
  bool IsOpen() const { return Fd_ >= 0; }
  // The bytes in the file: what was kept from earlier plus what was written since.
  std::int64_t Written() const;
  // Which bytes those are.
  TByteRanges Done() const;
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
  // Writes the bytes at offset. Space is reserved ahead of them in steps, never past the
  // announced size; ENOSPC when the rest of the file cannot fit, before any of these bytes is
  // written.
  int WriteAt(std::int64_t offset, const char* data, std::size_t size);
  // Writes the bytes after the last byte written.
  int Write(const char* data, std::size_t size);
  // Flushes the file's bytes to the disk, then records in the identity the ranges they fill, so
  // that a crash never leaves an identity that names bytes the disk may not hold. Without a
  // known identity, nothing.
  int Checkpoint();
  // Checkpoint, when CheckpointEvery or CheckpointBytes have passed since the last one; a
  // checkpoint under way on another thread is not waited for.
  void CheckpointWhenDue();
  static constexpr std::chrono::milliseconds CheckpointEvery{2000};
  static constexpr std::int64_t CheckpointBytes = std::int64_t{16} << 20;
  // How far ahead of the write position space is reserved.
  static constexpr std::int64_t ReserveStep = std::int64_t{64} << 20;
  // Renames the file to its final name and closes it; an existing file of that name is never
  // replaced (EEXIST). The bytes reach the disk before the rename, and the rename before it
  // returns. When they cannot be flushed, the file is kept as after a cut, with the ranges the
  // last checkpoint recorded (or removed when no identity would let a later run continue it).
  int Commit();
  // As Commit, under the first of nameFor(first) ... nameFor(last) that no file takes.
  int Commit(const std::function<std::string(int)>& nameFor, int first, int last);
  // As Commit, replacing a file of the final name.
  int CommitReplacing();
  // Closes the file and leaves it, with its identity and the ranges it holds (Checkpoint), for a
  // later run; a file that no identity would let a later run continue is removed.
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
  // The end of a commit whose rename gave error: the file is saved and closed, or thrown away.
  int EndCommit(int error);
  // The end of a commit whose flush gave error; returns it.
  int KeepUnflushed(int error);
  void RemoveIdentity();
  int WriteIdentity(const TPartIdentity& identity, const TByteRanges& ranges);
  // Checkpoint, with CheckpointMutex_ held.
  int CheckpointHeld();
  // Keeps the reservation about one step ahead of the bytes about to be written; an error only
  // when the disk is full. Under Mutex_.
  int ReserveAhead(std::int64_t begin, std::int64_t end);
  // Gives back what was reserved and not written.
  void ReleaseReserve();

  int Fd_ = -1;
  bool Stream_ = false;
  bool OwnsStream_ = false;
  // Guards the ranges, the reservation and the checkpoint's figures.
  mutable std::mutex Mutex_;
  TByteRanges Done_;
  // The space known to be reserved; none when the file system cannot reserve.
  TByteRanges Reserved_;
  bool CanReserve_ = true;
  std::int64_t SinceCheckpoint_ = 0;
  std::chrono::steady_clock::time_point LastCheckpoint_;
  // One checkpoint at a time.
  std::mutex CheckpointMutex_;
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
// Tests: the flush before a commit fails with error (0: as the disk says).
void FailFinalFlushForTests(int error);

// A short Polish description of an errno number for the status bar.
std::string FileErrorText(int error);
