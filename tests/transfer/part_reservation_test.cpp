// Space reserved ahead of a ".part" file's writes, on small file systems of the test's own: a
// tmpfs mounted in a private mount namespace (as root, or as anyone where user namespaces are
// allowed), so the host sees none of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "transfer/part_file.h"

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t Step = TPartFile::ReserveStep;

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file.flush());
}

// Enters a mount namespace of this process alone; an unprivileged user maps itself to root in
// a new user namespace first.
std::string EnterPrivateMounts() {
  static std::string failure = [] {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno) +
               " (run as root, or allow user namespaces)";
      }
      if (!WriteText("/proc/self/setgroups", "deny") ||
          !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return std::string("cannot map the user into its namespace");
      }
    } else if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return failure;
}

class PartReservationTest : public ::testing::Test {
 protected:
  // A fresh tmpfs of the given size as the download folder.
  void MountDisk(std::int64_t bytes) {
    const std::string failure = EnterPrivateMounts();
    ASSERT_TRUE(failure.empty()) << failure;
    char folder[] = "/tmp/part_reservation-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr) << std::strerror(errno);
    Folder = folder;
    const std::string options = "size=" + std::to_string(bytes);
    ASSERT_EQ(::mount("tmpfs", folder, "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
    Mounted = true;
  }

  void TearDown() override {
    if (Mounted) ::umount2(Folder.c_str(), MNT_DETACH);
    if (!Folder.empty()) ::rmdir(Folder.c_str());
  }

  // The file's size and the bytes it holds on the disk, reserved ones included.
  struct TOnDisk {
    std::int64_t Size = -1;
    std::int64_t Allocated = -1;
  };
  TOnDisk OnDisk(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_size, static_cast<std::int64_t>(st.st_blocks) * 512};
  }

  // Appends count bytes in reads of 64 KiB, as the download does; the first error.
  static int WriteBytes(TPartFile& file, std::int64_t count) {
    static const std::vector<char> block(64 * 1024, 'k');
    while (count > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, 64 * 1024));
      if (const int error = file.Write(block.data(), n)) return error;
      count -= static_cast<std::int64_t>(n);
    }
    return 0;
  }

  std::string Folder;
  bool Mounted = false;
};

// The reservation runs about one step ahead of the writes and never past the announced size;
// the file's size stays the bytes written, which is what resuming reads.
TEST_F(PartReservationTest, StaysOneStepAheadWithinTheAnnouncedSize) {
  MountDisk(4 * Step);
  struct Case {
    const char* name;
    std::int64_t announced;
    std::int64_t written;
  };
  const Case cases[] = {
      {"large file", 3 * Step, MiB},
      {"reservation follows the writes", 3 * Step, Step + MiB},
      {"small file", 2 * MiB, MiB},
      {"false huge size", std::int64_t{1} << 40, MiB},
      // No announced size, nothing to bound a reservation: none.
      {"size unknown", -1, MiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPartFile file;
    ASSERT_EQ(file.Open(Folder, "t.mp3"), 0);
    ASSERT_EQ(file.Restart(), 0);
    if (c.announced > 0) {
      ASSERT_EQ(file.SetIdentity({"key", c.announced, "v"}), 0);
    }
    ASSERT_EQ(WriteBytes(file, c.written), 0);
    const TOnDisk disk = OnDisk(file.PartPath());
    EXPECT_EQ(disk.Size, c.written);
    if (c.announced < 0) {
      EXPECT_EQ(disk.Allocated, c.written);
    } else {
      EXPECT_GT(disk.Allocated, c.written);
      // One step beyond the block being written at most, and never past the announced size.
      EXPECT_LE(disk.Allocated, std::min(c.announced, c.written + Step + 64 * 1024));
    }
    file.Discard();
    // A removed ".part" gives everything back.
    EXPECT_EQ(OnDisk(Folder + "/t.mp3.part").Size, -1);
  }
}

// A kept ".part" keeps its bytes and gives back what was reserved beyond them; a later run
// continues it from its size.
TEST_F(PartReservationTest, KeptPartHoldsOnlyItsBytes) {
  MountDisk(2 * Step);
  {
    TPartFile file;
    ASSERT_EQ(file.Open(Folder, "t.mp3"), 0);
    ASSERT_EQ(file.SetIdentity({"key", Step + Step / 2, "v"}), 0);
    ASSERT_EQ(WriteBytes(file, 3 * MiB), 0);
    EXPECT_GT(OnDisk(file.PartPath()).Allocated, Step);
    file.Keep();
  }
  const TOnDisk kept = OnDisk(Folder + "/t.mp3.part");
  EXPECT_EQ(kept.Size, 3 * MiB);
  EXPECT_EQ(kept.Allocated, 3 * MiB);

  TPartFile again;
  ASSERT_EQ(again.Open(Folder, "t.mp3"), 0);
  EXPECT_EQ(again.Written(), 3 * MiB);
  EXPECT_EQ(again.Identity().Size, Step + Step / 2);
  ASSERT_EQ(WriteBytes(again, Step + Step / 2 - 3 * MiB), 0);
  EXPECT_EQ(again.Commit(), 0);
  EXPECT_EQ(OnDisk(Folder + "/t.mp3").Size, Step + Step / 2);
}

// When the rest of the file cannot fit, the write that finds it out fails with ENOSPC before it
// writes anything: the bytes already written stay valid and can be kept.
TEST_F(PartReservationTest, FullDiskEndsTheWritesAndKeepsTheValidBytes) {
  MountDisk(Step + 4 * MiB);
  TPartFile file;
  ASSERT_EQ(file.Open(Folder, "t.mp3"), 0);
  ASSERT_EQ(file.SetIdentity({"key", 3 * Step, "v"}), 0);
  // The first step fits; the next one does not.
  std::int64_t written = 0;
  int error = 0;
  while (error == 0 && written < 3 * Step) {
    error = WriteBytes(file, 64 * 1024);
    if (error == 0) written += 64 * 1024;
  }
  EXPECT_EQ(error, ENOSPC);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, Step + 4 * MiB);
  EXPECT_EQ(file.Written(), written);
  file.Keep();
  const TOnDisk kept = OnDisk(Folder + "/t.mp3.part");
  EXPECT_EQ(kept.Size, written);
  EXPECT_EQ(kept.Allocated, written);
}

}  // namespace
