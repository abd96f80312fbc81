// The user's settings in kovarodl.conf: what is kept comes back, and what a hand or an older
// version left there never yields a value the window cannot use.
#include "shell/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class UserSettingsTest : public ::testing::Test {
 protected:
  QTemporaryDir WorkDir;
  QString File = WorkDir.filePath(QStringLiteral("config/kovarodl.conf"));

  void Write(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(File).path()));
    QFile file(File);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
};

TEST_F(UserSettingsTest, KeptValuesComeBack) {
  EXPECT_EQ(LoadUserSettings(File), TUserSettings{});
  const TUserSettings chosen{.Folder = QStringLiteral("/srv/muzyka"),
                             .SpeedLimit = 512000,
                             .AtOnce = 5,
                             .ClipboardLinks = true};
  ASSERT_TRUE(SaveUserSettings(File, chosen));
  EXPECT_EQ(LoadUserSettings(File), chosen);
  // Back to the default folder: the one under the folder the program starts in, taken anew.
  TUserSettings fallback = chosen;
  fallback.Folder.clear();
  ASSERT_TRUE(SaveUserSettings(File, fallback));
  EXPECT_EQ(LoadUserSettings(File).DownloadFolderPath(), DownloadFolder());
}

TEST_F(UserSettingsTest, WhatCannotBeUsedFallsBack) {
  const TUserSettings fallback{.Folder = QStringLiteral("/home/ja/Pobrane"),
                               .SpeedLimit = 1000000,
                               .AtOnce = 2,
                               .ClipboardLinks = false};
  struct TCase {
    const char* Name;
    QByteArray Text;
    TUserSettings Expected;
  };
  TUserSettings negative = fallback;
  negative.SpeedLimit = 0;
  TUserSettings tidied = fallback;
  tidied.Folder = QStringLiteral("/srv/a");
  const TCase cases[] = {
      {"empty file", "", fallback},
      {"relative folder", "[Download]\nFolder=muzyka\n", fallback},
      {"folder tidied", "[Download]\nFolder=/srv//b/../a/\n", tidied},
      {"at once 0", "[Download]\nAtOnce=0\n", fallback},
      {"at once 6", "[Download]\nAtOnce=6\n", fallback},
      {"at once not a number", "[Download]\nAtOnce=dużo\n", fallback},
      {"limit not a number", "[Download]\nSpeedLimit=szybko\n", fallback},
      {"negative limit is none", "[Download]\nSpeedLimit=-5\n", negative},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(c.Text);
    EXPECT_EQ(LoadUserSettings(File, fallback), c.Expected);
  }
}

// No file named: the window of a test keeps its settings in memory only.
TEST_F(UserSettingsTest, NoFileKeepsThemInMemory) {
  TUserSettings chosen;
  chosen.SpeedLimit = 256000;
  EXPECT_TRUE(SaveUserSettings({}, chosen));
  EXPECT_EQ(LoadUserSettings({}, chosen), chosen);
}

// A file where the settings' folder should be: no write can succeed, even as root.
TEST_F(UserSettingsTest, UnwritableFileIsTold) {
  QFile blocker(QFileInfo(File).path());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(SaveUserSettings(File, TUserSettings{}));
}

}  // namespace
