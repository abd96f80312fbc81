// The window's settings: the download folder, the speed limit, how many downloads run at once
// and the links taken from the clipboard, read and kept through TUserSettings.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>

#include "shell/main_window.h"
#include "shell/outside_link.h"
#include "shell/window_layout.h"
#include "transfer/file_title.h"
#include "transfer/link_recognition.h"

using namespace window_layout;

QString TMainForm::AskFolderWithDialog(const QString& current) {
  return QFileDialog::getExistingDirectory(this, tr("Folder pobierania"), current);
}

void TMainForm::ShowUserSettings() {
  TUserSettings fallback;
  fallback.SpeedLimit = Settings_.Run.RateLimit;
  UserSettings_ = LoadUserSettings(Settings_.ConfigFile, fallback);
  ShowFolder();
  {
    const QSignalBlocker blocker(ClipboardBox);
    ClipboardBox->setChecked(UserSettings_.ClipboardLinks);
  }
  ShowSpeedLimit();
  ShowAtOnce();
}

void TMainForm::KeepUserSettings() {
  if (!SaveUserSettings(Settings_.ConfigFile, UserSettings_))
    StatusBar->showMessage(tr("Nie można zapisać ustawień w %1.").arg(Settings_.ConfigFile));
}

void TMainForm::ShowFolder() {
  const QString folder = QDir::toNativeSeparators(UserSettings_.DownloadFolderPath());
  FolderField->setText(folder);
  // The folder's own name at the path's end says the most when the field is short.
  FolderField->setCursorPosition(static_cast<int>(folder.size()));
  FolderField->setToolTip(folder);
  FolderButton->setToolTip(tr("Otwórz folder pobierania: %1").arg(folder));
}

void TMainForm::ChangeFolder() {
  const QString chosen = AskFolder(UserSettings_.DownloadFolderPath());
  // The dialog was closed without a choice.
  if (chosen.isEmpty()) return;
  UserSettings_.Folder = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
  ShowFolder();
  StatusBar->showMessage(tr("Następne pobrania trafią do folderu „%1”.")
                             .arg(QDir::toNativeSeparators(UserSettings_.Folder)));
  KeepUserSettings();
}

void TMainForm::OpenDownloadFolder() {
  const QString folder = UserSettings_.DownloadFolderPath();
  QDir().mkpath(folder);
  if (!QFileInfo(folder).isDir() || !OpenUrl(QUrl::fromLocalFile(folder)))
    StatusBar->showMessage(
        tr("Nie udało się otworzyć folderu „%1”.").arg(QDir::toNativeSeparators(folder)));
}

void TMainForm::ShowSpeedLimit() {
  const std::int64_t limit = UserSettings_.SpeedLimit;
  int index = SpeedLimitBox->findData(QVariant::fromValue<qlonglong>(limit));
  // A limit written into the file by hand is offered as it stands.
  if (index < 0) {
    SpeedLimitBox->addItem(SpeedLimitText(limit), QVariant::fromValue<qlonglong>(limit));
    index = SpeedLimitBox->count() - 1;
  }
  const QSignalBlocker blocker(SpeedLimitBox);
  SpeedLimitBox->setCurrentIndex(index);
  Settings_.Run.RateLimit = limit;
  Runner_->SetRateLimit(limit);
}

void TMainForm::ChooseSpeedLimit(int index) {
  const std::int64_t limit = SpeedLimitBox->itemData(index).toLongLong();
  UserSettings_.SpeedLimit = limit;
  Settings_.Run.RateLimit = limit;
  Runner_->SetRateLimit(limit);
  KeepUserSettings();
}

void TMainForm::ShowAtOnce() {
  const QSignalBlocker blocker(AtOnceBox);
  AtOnceBox->setCurrentIndex(AtOnceBox->findData(UserSettings_.AtOnce));
  Runner_->SetMaxRunning(UserSettings_.AtOnce);
}

void TMainForm::ChooseAtOnce(int index) {
  UserSettings_.AtOnce = AtOnceBox->itemData(index).toInt();
  Runner_->SetMaxRunning(UserSettings_.AtOnce);
  KeepUserSettings();
}

void TMainForm::ChooseClipboardLinks(bool on) {
  UserSettings_.ClipboardLinks = on;
  KeepUserSettings();
}

void TMainForm::TakeClipboardLink() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  // A copy made in this window is the user's own business with the link, not a new one.
  if (!UserSettings_.ClipboardLinks || clipboard->ownsClipboard()) return;
  const QString link = OutsideLink(clipboard->text());
  const TLinkParts parts = RecogniseLink(link.toStdString(), Settings_.ServiceDomain);
  // Only a link of the service: any other address copied is none of the program's business.
  if (link.isEmpty() || !parts.IsService() || ClipboardTaken_.contains(link)) return;
  ClipboardTaken_.insert(link);
  const QString field = LinkField->text();
  const QVector<TDownloadQueue::TEntry>& entries = Queue_->Entries();
  // What the user typed or pasted into the field and has not started stays there: the copied
  // link waits behind it instead. A link already started gives the field up.
  if (!Busy() && !FieldFromOutside_ && !field.isEmpty() &&
      std::none_of(entries.begin(), entries.end(),
                   [&field](const TDownloadQueue::TEntry& entry) { return entry.Link == field; })) {
    Queue_->Add(link, UserSettings_.DownloadFolderPath());
  } else {
    TakeLink(link);
  }
  // The file's title: the whole link would not fit beside the queue's count.
  StatusBar->showMessage(
      tr("Wzięto link ze schowka: %1")
          .arg(QString::fromStdString(FileTitle(link.toStdString(), parts.LinkKey))));
}
