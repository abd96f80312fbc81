// The unfinished file on its own: what it refuses to open, what it leaves, and the names it is
// given.
#include "transfer/part_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "transfer/file_title.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PartFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Dir.path().toStdString() + "/" + name; }
  std::string Folder() const { return Dir.path().toStdString(); }
  QTemporaryDir Dir;
};

// Anything but a regular file under the name is refused at once, and left as it is.
TEST_F(PartFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(::mkfifo(Path("fifo.mp3.part").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(Path("dir.mp3.part").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/null", Path("link.mp3.part").c_str()), 0);
  // A FIFO that someone reads: the open itself would not wait, the type check refuses it.
  const int reader = ::open(Path("fifo.mp3.part").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const char* name : {"fifo.mp3", "dir.mp3", "link.mp3"}) {
    SCOPED_TRACE(name);
    TPartFile file;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(file.Open(Folder(), name), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(TPartFile::Exists(Folder(), name));
  }
  ::close(reader);
  TPartFile file;
  EXPECT_EQ(file.Open(Folder(), "fifo.mp3"), ENXIO);
}

// The identity beside the file must be a regular file too: a FIFO there is no identity.
TEST_F(PartFileTest, IdentityThatIsAFifoIsNoIdentity) {
  std::ofstream(Path("t.mp3.part")) << "kept";
  ASSERT_EQ(::mkfifo(Path(".t.mp3.part.info").c_str(), 0644), 0);
  TPartFile file;
  ASSERT_EQ(file.Open(Folder(), "t.mp3"), 0);
  EXPECT_FALSE(file.Identity().Known());
  file.Release();
}

// A part or a temporary identity that is another name of someone's file is never written
// through: the part is refused, the identity is made as a new file of its own.
TEST_F(PartFileTest, FileWithASecondNameIsNeverWrittenThrough) {
  std::ofstream(Path("victim")) << "precious";
  ASSERT_EQ(::link(Path("victim").c_str(), Path("t.mp3.part").c_str()), 0);
  TPartFile refused;
  EXPECT_EQ(refused.Open(Folder(), "t.mp3"), EMLINK);
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_TRUE(TPartFile::Exists(Folder(), "t.mp3"));

  ASSERT_EQ(::link(Path("victim").c_str(), Path(".u.mp3.part.info.new").c_str()), 0);
  TPartFile file;
  ASSERT_EQ(file.Open(Folder(), "u.mp3"), 0);
  ASSERT_EQ(file.SetIdentity({"key", 10, ""}), 0);
  TPartIdentity kept;
  EXPECT_TRUE(TPartFile::KeptIdentity(Folder(), "u.mp3", kept));
  EXPECT_EQ(kept.Key, "key");
  file.Release();
  EXPECT_EQ(Read(Path("victim")), "precious");
  EXPECT_EQ(Read(Path("t.mp3.part")), "precious");
}

TEST_F(PartFileTest, KeepReleaseAndDiscardLeaveWhatTheySay) {
  const TPartIdentity identity{"key", 10, "\"e\""};
  {
    TPartFile file;
    ASSERT_EQ(file.Open(Folder(), "a.mp3"), 0);
    ASSERT_EQ(file.SetIdentity(identity), 0);
    ASSERT_EQ(file.Write("abcd", 4), 0);
    file.Keep();
  }
  TPartFile again;
  ASSERT_EQ(again.Open(Folder(), "a.mp3"), 0);
  EXPECT_EQ(again.Identity(), identity);
  EXPECT_EQ(again.Written(), 4);
  // Held: no other writer gets it.
  TPartFile other;
  EXPECT_EQ(other.Open(Folder(), "a.mp3"), EWOULDBLOCK);
  again.Release();
  EXPECT_EQ(Read(Path("a.mp3.part")), "abcd");
  EXPECT_TRUE(TPartFile::Exists(Folder(), "a.mp3"));
  ASSERT_EQ(other.Open(Folder(), "a.mp3"), 0);
  other.Discard();
  EXPECT_FALSE(TPartFile::Exists(Folder(), "a.mp3"));
  EXPECT_NE(::access(Path(".a.mp3.part.info").c_str(), F_OK), 0);
}

// A kept file is removed with its identity only when no writer holds it and it has no other name.
TEST_F(PartFileTest, DiscardKeptTakesTheLockFirst) {
  {
    TPartFile file;
    ASSERT_EQ(file.Open(Folder(), "a.mp3"), 0);
    ASSERT_EQ(file.SetIdentity({"key", 10, ""}), 0);
    ASSERT_EQ(file.Write("abcd", 4), 0);
    file.Keep();
  }
  TPartFile holder;
  ASSERT_EQ(holder.Open(Folder(), "a.mp3"), 0);
  EXPECT_EQ(TPartFile::DiscardKept(Folder(), "a.mp3"), EWOULDBLOCK);
  holder.Release();
  EXPECT_EQ(Read(Path("a.mp3.part")), "abcd");
  EXPECT_EQ(::access(Path(".a.mp3.part.info").c_str(), F_OK), 0);

  EXPECT_EQ(TPartFile::DiscardKept(Folder(), "a.mp3"), 0);
  EXPECT_FALSE(TPartFile::Exists(Folder(), "a.mp3"));
  EXPECT_NE(::access(Path(".a.mp3.part.info").c_str(), F_OK), 0);
  EXPECT_EQ(TPartFile::DiscardKept(Folder(), "a.mp3"), 0);

  std::ofstream(Path("victim")) << "precious";
  ASSERT_EQ(::link(Path("victim").c_str(), Path("b.mp3.part").c_str()), 0);
  EXPECT_EQ(TPartFile::DiscardKept(Folder(), "b.mp3"), EMLINK);
  EXPECT_EQ(Read(Path("b.mp3.part")), "precious");
}

// The rename never replaces what stands under the new name, with the no-replace flag and by the
// hard link taken where a file system refuses it; a commit goes on to the next free name.
TEST_F(PartFileTest, CommitNeverReplacesAnExistingFile) {
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "flag refused" : "flag taken");
    RefuseNoReplaceFlagForTests(refused);
    write(Path("from"), "new");
    write(Path("taken"), "other");
    EXPECT_EQ(RenameNoReplace(Path("from"), Path("taken")), EEXIST);
    EXPECT_EQ(Read(Path("taken")), "other");
    EXPECT_EQ(Read(Path("from")), "new");
    ASSERT_EQ(RenameNoReplace(Path("from"), Path("free")), 0);
    EXPECT_EQ(Read(Path("free")), "new");
    EXPECT_NE(::access(Path("from").c_str(), F_OK), 0);

    write(Path("s.mp3"), "1");
    write(Path("s (2).mp3"), "2");
    TPartFile file;
    ASSERT_EQ(file.Open(Folder(), "s.mp3"), 0);
    ASSERT_EQ(file.Write("3", 1), 0);
    ASSERT_EQ(file.Commit([](int n) { return NumberedName("s", n); }, 1, 3), 0);
    EXPECT_EQ(file.Name(), "s (3).mp3");
    EXPECT_EQ(Read(Path("s.mp3")) + Read(Path("s (2).mp3")) + Read(Path("s (3).mp3")), "123");
    EXPECT_FALSE(TPartFile::Exists(Folder(), "s.mp3"));

    // Every name taken: the file is not saved, and nothing else changes.
    ASSERT_EQ(file.Open(Folder(), "s.mp3"), 0);
    ASSERT_EQ(file.Write("4", 1), 0);
    EXPECT_EQ(file.Commit([](int n) { return NumberedName("s", n); }, 1, 3), EEXIST);
    EXPECT_EQ(Read(Path("s.mp3")) + Read(Path("s (2).mp3")) + Read(Path("s (3).mp3")), "123");
    for (const char* name : {"free", "s.mp3", "s (2).mp3", "s (3).mp3", "taken"}) {
      ::unlink(Path(name).c_str());
    }
  }
  RefuseNoReplaceFlagForTests(false);
}

// Every name made from a title fits the folder's limit of 255 bytes, and no character is split.
// Bytes written at offsets from several threads are recorded as ranges; a later opening trusts
// only the ranges the last checkpoint recorded (written after a flush), never bytes written
// since, and an identity of the first kind still continues its bytes as the file's first ones.
TEST_F(PartFileTest, RangesOnDiskAreTheCheckpointedOnes) {
  const TPartIdentity identity{"klucz", 100, "\"v\""};
  {
    TPartFile file;
    ASSERT_EQ(file.Open(Folder(), "t.mp3"), 0);
    ASSERT_EQ(file.SetIdentity(identity), 0);
    std::thread other([&file] { EXPECT_EQ(file.WriteAt(60, "cccc", 4), 0); });
    ASSERT_EQ(file.WriteAt(0, "aaaa", 4), 0);
    ASSERT_EQ(file.WriteAt(4, "bb", 2), 0);
    other.join();
    EXPECT_EQ(file.Done(), (TByteRanges{{0, 6}, {60, 64}}));
    EXPECT_EQ(file.Written(), 10);
    ASSERT_EQ(file.Checkpoint(), 0);
    // Written after the checkpoint: a crash now must not make a later run trust it.
    ASSERT_EQ(file.WriteAt(30, "dd", 2), 0);
    file.Release();
  }
  TPartFile again;
  ASSERT_EQ(again.Open(Folder(), "t.mp3"), 0);
  EXPECT_EQ(again.Identity(), identity);
  EXPECT_EQ(again.Done(), (TByteRanges{{0, 6}, {60, 64}}));
  EXPECT_EQ(Read(Path("t.mp3.part")).substr(60, 4), "cccc");
  again.Release();

  std::ofstream(Path("old.mp3.part")) << "0123456789";
  std::ofstream(Path(".old.mp3.part.info")) << "KovaroDL part 1\nkey=k\nsize=50\nvalidator=\n";
  TPartFile old;
  ASSERT_EQ(old.Open(Folder(), "old.mp3"), 0);
  EXPECT_EQ(old.Done(), (TByteRanges{{0, 10}}));
  // From now on it names its ranges, so bytes written at later offsets are never a prefix.
  EXPECT_NE(Read(Path(".old.mp3.part.info")).find("\nranges=0-10\n"), std::string::npos);
  old.Release();
}

// A flush that fails at the commit loses no work: the part stays, as after a cut, with the
// ranges the last checkpoint recorded; nothing stands under the final name.
TEST_F(PartFileTest, FailedFinalFlushKeepsThePart) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "numbered");
    TPartFile file;
    ASSERT_EQ(file.Open(Folder(), "t.mp3"), 0);
    ASSERT_EQ(file.SetIdentity({"klucz", 10, ""}), 0);
    ASSERT_EQ(file.WriteAt(0, "aaaa", 4), 0);
    ASSERT_EQ(file.Checkpoint(), 0);
    ASSERT_EQ(file.WriteAt(4, "bbbbbb", 6), 0);
    FailFinalFlushForTests(EIO);
    EXPECT_EQ(replacing ? file.CommitReplacing() : file.Commit(), EIO);
    FailFinalFlushForTests(0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(Path("t.mp3")));

    TPartFile again;
    ASSERT_EQ(again.Open(Folder(), "t.mp3"), 0);
    EXPECT_EQ(again.Identity(), (TPartIdentity{"klucz", 10, ""}));
    EXPECT_EQ(again.Done(), (TByteRanges{{0, 4}}));
    again.Discard();
  }
  // Bytes no later run could continue still go.
  TPartFile unknown;
  ASSERT_EQ(unknown.Open(Folder(), "u.mp3"), 0);
  ASSERT_EQ(unknown.Write("abc", 3), 0);
  FailFinalFlushForTests(EIO);
  EXPECT_EQ(unknown.Commit(), EIO);
  FailFinalFlushForTests(0);
  EXPECT_FALSE(TPartFile::Exists(Folder(), "u.mp3"));
}

// An identity edited by hand is trusted only as its writer could have left it: ranges inside
// the size, each name once, and a prefix of the first kind only over a part without holes.
// Anything else starts the file over.
TEST_F(PartFileTest, TamperedIdentitiesAreNotTrusted) {
  struct Case {
    const char* name;
    std::string info;
    bool sparse;
    bool trusted;
  };
  const std::string head = "KovaroDL part 2\nkey=k\nsize=4000000\nvalidator=\n";
  const std::string prefix = "KovaroDL part 1\nkey=k\nsize=4000000\nvalidator=\n";
  const std::vector<Case> cases = {
      {"as written", head + "ranges=0-4096,1044480-1048576\n", true, true},
      {"ranges up to the size", head + "ranges=0-4000000\n", false, true},
      {"ranges past the size", head + "ranges=0-4000001\n", false, false},
      {"ranges to the largest offset", head + "ranges=0-9223372036854775807\n", false, false},
      {"a second ranges line", head + "ranges=0-4096\nranges=0-1048576\n", true, false},
      {"a second key line", head + "ranges=0-4096\nkey=other\n", false, false},
      {"a second size line", head + "size=4000000\nranges=0-4096\n", false, false},
      {"a prefix over a whole part", prefix, false, true},
      {"a prefix over a part with a hole", prefix, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A part of 1 MiB: whole, or only its first and last 4 KiB written.
    {
      const int fd = ::open(Path("t.mp3.part").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const std::string bytes(c.sparse ? 4096 : 1048576, 'x');
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      if (c.sparse) {
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 1044480),
                  static_cast<ssize_t>(bytes.size()));
      }
      ::close(fd);
    }
    std::ofstream(Path(".t.mp3.part.info")) << c.info;
    TPartFile file;
    ASSERT_EQ(file.Open(Folder(), "t.mp3"), 0);
    EXPECT_EQ(file.Identity().Known(), c.trusted);
    file.Release();
  }
}

TEST(FileTitle, LongTitlesAreShortenedAtACharacter) {
  const std::string polish = "ł";  // two bytes
  struct Case {
    std::string segment;
    std::size_t expectedBytes;
  };
  const Case cases[] = {
      {std::string(230, 'a'), 230},
      {std::string(231, 'a'), 230},
      {std::string(300, 'a'), 230},
      {"a" +
           [&] {
             std::string s;
             for (int i = 0; i < 150; ++i) s += polish;
             return s;
           }(),
       229},
      {std::string(229, 'a') + "_b", 229},
  };
  for (const Case& c : cases) {
    const std::string title = FileTitle("http://h/audio/k/" + c.segment, "k");
    EXPECT_EQ(title.size(), c.expectedBytes) << c.segment.size();
    EXPECT_NE(static_cast<unsigned char>(title.back()) & 0xC0, 0xC0);
    const std::string longest = "." + title + " (999).mp3.part.info.new";
    EXPECT_LE(longest.size(), 255u);
  }
  // A longer extension leaves the title less room.
  const std::string film = FileTitle("http://h/video/k/" + std::string(300, 'a'), "k", ".webm");
  EXPECT_EQ(("." + film + " (999).webm.part.info.new").size(), 255u);
}

TEST_F(PartFileTest, LongestTitleMakesEveryFile) {
  const std::string name = FileName("http://h/audio/k/" + std::string(400, 'x'), "k");
  TPartFile file;
  ASSERT_EQ(file.Open(Folder(), name), 0);
  ASSERT_EQ(file.SetIdentity({"k", 3, ""}), 0);
  ASSERT_EQ(file.Write("abc", 3), 0);
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(Read(Path(name)), "abc");
}

}  // namespace
