// Names chosen by downloads running together in one process, before any ".part" exists.
#include "transfer/name_reservation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "transfer/file_names.h"

namespace {

// A run of the link under title into folder, as far as choosing its name.
TRunInput InputOf(const std::string& folder, const std::string& key) {
  TRunInput input;
  input.LinkText = "http://example.com/audio/" + key + "/Tytul";
  input.LinkKey = key;
  input.DownloadFolder = folder;
  return input;
}

// Two links of one title choose their names before either writes a byte: they never choose the
// same one, and a name let go is free again.
TEST(NameReservation, DownloadsRunningTogetherChooseNamesApart) {
  std::string pattern = (std::filesystem::temp_directory_path() / "names-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string folder = pattern;
  const TRunInput first = InputOf(folder, "a");
  const TRunInput second = InputOf(folder, "b");
  const TFileNames names = NamesOf(first, ".mp3");
  THeldPart one;
  THeldPart two;
  ASSERT_FALSE(PrepareFile(first, one, names, {}));
  ASSERT_FALSE(PrepareFile(second, two, NamesOf(second, ".mp3"), {}));
  EXPECT_EQ(one.NameNumber, 1);
  EXPECT_EQ(two.NameNumber, 2);
  // A later try of the same run keeps its name.
  ASSERT_FALSE(PrepareFile(second, two, NamesOf(second, ".mp3"), {}));
  EXPECT_EQ(two.NameNumber, 2);
  one.Reserved.Release();
  THeldPart three;
  ASSERT_FALSE(PrepareFile(InputOf(folder, "c"), three, names, {}));
  EXPECT_EQ(three.NameNumber, 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
