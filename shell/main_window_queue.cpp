// The window's queue: the page "Kolejka", the end of a batch on the status bar, and the speed
// limit that every download of the queue shares.
#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyleOption>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <iterator>
#include <numeric>
#include <utility>
#include <vector>

#include "shell/desktop_services.h"
#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/outside_link.h"
#include "shell/settings_config.h"
#include "shell/single_instance.h"
#include "shell/window_layout.h"
#include "transfer/link_recognition.h"
#include "transfer/transfer_stats.h"
using namespace kovaro;
using namespace window_layout;

int TMainForm::SelectedEntry() const {
  const QList<QTreeWidgetItem*> selected = QueueList->selectedItems();
  return selected.isEmpty() ? -1 : QueueList->indexOfTopLevelItem(selected.first());
}

void TMainForm::ShowQueue() {
  const QVector<TDownloadQueue::TEntry>& entries = Queue_->Entries();
  const QSignalBlocker blocker(QueueList);
  while (QueueList->topLevelItemCount() > entries.size())
    delete QueueList->takeTopLevelItem(QueueList->topLevelItemCount() - 1);
  ShownRows_.resize(static_cast<std::size_t>(entries.size()));
  const int kept = QueueList->topLevelItemCount();
  QList<QTreeWidgetItem*> added;
  for (int i = std::min(Queue_->TakeChangedFrom(), kept); i < entries.size(); ++i) {
    const TDownloadQueue::TEntry& entry = entries[i];
    // A row that shows this revision of its entry is left as it is: a long queue is not
    // redrawn whole for every link added.
    auto& [id, revision] = ShownRows_[static_cast<std::size_t>(i)];
    if (i < kept && id == entry.Id && revision == entry.Revision) continue;
    QTreeWidgetItem* item = i < kept ? QueueList->topLevelItem(i) : new QTreeWidgetItem;
    if (i >= kept) added << item;
    // The title is worked out once for each entry the row shows.
    if (i >= kept || id != entry.Id) ShowRowTitle(item, entry.Link);
    id = entry.Id;
    revision = entry.Revision;
    const QString state = TDownloadQueue::StateText(entry);
    item->setToolTip(0, entry.Link + QStringLiteral("\n") + entry.Folder);
    item->setText(1, state);
    item->setToolTip(1, state);
    // In the progress page's megabytes, so that one file has one size on both pages.
    item->setText(2, entry.Size >= 0 ? QString::fromStdString(SizeText(entry.Size)) : QString());
  }
  // Added at once: the list lays itself out once.
  QueueList->addTopLevelItems(added);
  ShowQueueButtons();
}

void TMainForm::ShowRowTitle(QTreeWidgetItem* item, const QString& link) const {
  const TLinkParts parts = RecogniseLink(link.toStdString(), Settings_.ServiceDomain);
  item->setText(0, parts.Recognised()
                       ? QString::fromStdString(LinkFileName(link.toStdString(), parts).Title)
                       : link);
}

void TMainForm::ShowQueueButtons() {
  const QVector<TDownloadQueue::TEntry>& entries = Queue_->Entries();
  const int selected = SelectedEntry();
  const bool selectedFinished =
      selected >= 0 && (entries[selected].State == TDownloadQueue::qsFailed ||
                        entries[selected].State == TDownloadQueue::qsCancelled);
  const int waiting = Queue_->WaitingCount();
  const bool paused = Queue_->Paused() >= 0;
  QueueStartButton->setEnabled(!Busy() && (waiting > 0 || paused));
  QueueRemoveButton->setEnabled(selected >= 0 && !IsCurrent(entries[selected]));
  QueueRetryButton->setEnabled(selectedFinished);
  QueueClearButton->setEnabled(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.State == TDownloadQueue::qsDone || entry.State == TDownloadQueue::qsFailed ||
           entry.State == TDownloadQueue::qsCancelled;
  }));
  QueueStopButton->setEnabled(Busy() || waiting > 0 || paused);
  QueueCountLabel->setText(tr("W kolejce: %1").arg(waiting));
  QueueCountLabel->setVisible(waiting > 0);
}

bool TMainForm::IsCurrent(const TDownloadQueue::TEntry& entry) const {
  return entry.State == TDownloadQueue::qsDownloading || entry.Id == Runner_->PausedId();
}

void TMainForm::RemoveSelected() {
  const int selected = SelectedEntry();
  if (selected < 0 || IsCurrent(Queue_->Entries()[selected])) return;
  Queue_->Remove(selected);
  if (QueueList->topLevelItemCount() > 0)
    QueueList->setCurrentItem(
        QueueList->topLevelItem(std::min(selected, QueueList->topLevelItemCount() - 1)));
}

void TMainForm::RetrySelected() { Runner_->Retry(SelectedEntry()); }

void TMainForm::StartQueue() {
  // The user's "Pobierz" lets the restored links go too.
  Queue_->Release();
  Runner_->StartQueue();
}

// The one place that decides when a browser's link starts: a controller may take it over later.
char TMainForm::TakeBrowserLink(const QString& link) {
  if (link != OutsideLink(link) ||
      !RecogniseLink(link.toStdString(), Settings_.ServiceDomain).Recognised())
    return haRefused;
  // A link already downloading, or paused, is as much there as one waiting.
  for (const TDownloadQueue::TEntry& entry : Queue_->Entries()) {
    const bool underWay =
        entry.State == TDownloadQueue::qsDownloading || entry.State == TDownloadQueue::qsPaused;
    if (underWay && entry.Link == link) return haDuplicate;
  }
  const int index = Queue_->Add(link, DownloadFolder());
  if (index < 0) return haDuplicate;
  if (!Busy() && !Runner_->Paused() && !Runner_->ContinuePending()) Runner_->Start(index);
  return haTaken;
}

void TMainForm::StopAll() {
  const std::uint64_t id = Runner_->ActiveId();
  if (DiscardConfirmed()) Runner_->StopAll(id);
}

void TMainForm::ShowSpeedLimit() {
  std::int64_t limit = Settings_.Run.RateLimit;
  if (!Settings_.ConfigFile.isEmpty()) {
    const QSettings stored(Settings_.ConfigFile, QSettings::IniFormat);
    limit = std::max<std::int64_t>(0, stored.value(SpeedLimitKey, 0).toLongLong());
  }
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
  Settings_.Run.RateLimit = limit;
  Runner_->SetRateLimit(limit);
  if (Settings_.ConfigFile.isEmpty()) return;
  QSettings stored(Settings_.ConfigFile, QSettings::IniFormat);
  stored.setValue(SpeedLimitKey, QVariant::fromValue<qlonglong>(limit));
  stored.sync();
  if (stored.status() != QSettings::NoError)
    StatusBar->showMessage(tr("Nie można zapisać ustawień w %1.").arg(Settings_.ConfigFile));
}

void TMainForm::ShowBatchEnded(const TQueueBatch& batch) {
  // The last run's text alone would hide the failures before it.
  if (batch.Ran > 1 && batch.Failed > 0)
    StatusBar->showMessage(QueueSummary(batch.Done, batch.Failed));
  if (batch.Ran == 1) {
    ShowEndOutside(
        batch.Last.SavedAs.empty() ? RunFileName() : QString::fromStdString(batch.Last.SavedAs),
        batch.LastText, batch.Last.Kind == TOutcomeKind::okSuccess);
  } else {
    Desktop_->ClearProgress();
    if (!ApplicationActive())
      Desktop_->Notify(DesignedCaption, QueueSummary(batch.Done, batch.Failed));
  }
  // The next link can be pasted straight away when the link page is shown; elsewhere the focus
  // stays on the page shown, never in a control the user cannot see.
  const QWidget* focused = focusWidget();
  if (Pages->currentWidget() == LinkPage || focused == nullptr || !focused->isVisibleTo(this))
    FocusPage();
  ShowQueue();
}
