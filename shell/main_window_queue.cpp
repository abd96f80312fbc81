// The window's downloads: what starts, pauses and stops them, the page "Pobieranie" showing the
// one chosen, the page "Kolejka", the end of a batch on the status bar.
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
    const QString state = RowState(entry);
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

QString TMainForm::RowState(const TDownloadQueue::TEntry& entry) const {
  const QString state = TDownloadQueue::StateText(entry);
  const auto speed = RowSpeeds_.constFind(entry.Id);
  return entry.State == TDownloadQueue::qsDownloading && speed != RowSpeeds_.cend()
             ? QStringLiteral("%1 · %2").arg(state, *speed)
             : state;
}

void TMainForm::ChooseSelected() {
  const int selected = SelectedEntry();
  if (selected < 0) return;
  const std::uint64_t id = Queue_->Entries()[selected].Id;
  if (!Runner_->Running(id) && !Runner_->Paused(id)) return;
  Runner_->Choose(id);
  ShowChosen();
  ShowStopButtons(true);
}

void TMainForm::ShowEntriesProgress() {
  for (const std::uint64_t id : Runner_->RunningIds()) {
    const TProgressSnapshot figures = Runner_->Snapshot(id);
    if (!figures.Begun || !figures.SizeKnown()) continue;
    Queue_->SetProgress(Queue_->IndexOf(id), figures.Total,
                        TitlePercent(figures.Position, figures.Total));
  }
  const TProgressSnapshot all = Runner_->RunningSnapshot();
  if (all.Begun && all.SizeKnown()) ShowProgressOutside(all.Position, all.Total);
}

void TMainForm::ShowEntriesSpeed() {
  for (const std::uint64_t id : Runner_->RunningIds()) {
    const TProgressSnapshot figures = Runner_->Snapshot(id);
    if (!figures.Timed()) continue;
    RowSpeeds_[id] = QString::fromStdString(TimerTextsOf(figures).Speed);
    const int index = Queue_->IndexOf(id);
    if (QTreeWidgetItem* item = QueueList->topLevelItem(index))
      item->setText(1, RowState(Queue_->Entries()[index]));
  }
  const TProgressSnapshot all = Runner_->RunningSnapshot();
  const bool several = Runner_->RunningIds().size() > 1 && all.Timed();
  if (several)
    TotalSpeedLabel->setText(tr("Razem: %1").arg(QString::fromStdString(TimerTextsOf(all).Speed)));
  TotalSpeedLabel->setVisible(several);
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
  QueueStartButton->setEnabled(waiting > 0 || paused);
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
  return entry.State == TDownloadQueue::qsDownloading || Runner_->Paused(entry.Id);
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
  const int index = Queue_->Add(link, UserSettings_.DownloadFolderPath());
  if (index < 0) return haDuplicate;
  // The user asked in the browser: the link starts when a place is free, else it waits its turn.
  // Entries restored from an earlier session stay held as they are.
  if (static_cast<int>(Runner_->RunningIds().size()) < Runner_->MaxRunning()) Runner_->Start(index);
  return haTaken;
}

void TMainForm::StopAll() {
  // The question names these entries: one that becomes current meanwhile is not thrown away.
  const std::vector<std::uint64_t> asked = Runner_->CurrentIds();
  if (DiscardConfirmed(Runner_->KeptBytes(asked))) Runner_->StopAll(asked);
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

void TMainForm::StartDownload() {
  const std::uint64_t id =
      Runner_->StartLink(LinkField->text(), UserSettings_.DownloadFolderPath());
  if (!Runner_->Running(id)) {
    // Every place is taken: the link starts when one is free.
    if (id != 0) StatusBar->showMessage(tr("Link czeka w kolejce na wolne miejsce."));
    return;
  }
  Runner_->Choose(id);
  ShowChosen();
  Pages->setCurrentWidget(ProgressPage);
  CancelButton->setFocus();
}

void TMainForm::ShowRunStarting(const QString& link, std::uint64_t id) {
  // A link from outside that waited in the field for the user waits in the queue instead.
  if (!Queue_->Offered().isEmpty() && Queue_->Offered() != link)
    Queue_->Add(Queue_->Offered(), UserSettings_.DownloadFolderPath());
  Queue_->SetOffered({});
  FieldFromOutside_ = false;
  // The field shows the first download; later ones leave alone what the user types there.
  if (Runner_->RunningIds().size() == 1 && LinkField->text() != link) LinkField->setText(link);
  ProgressTimer->start();
  ShowStopButtons(true);
  if (id != Runner_->ActiveId()) return;
  ShowChosen();
  // A resume from the keyboard leaves the focus on the button, never on "Anuluj" by surprise.
  if (Pages->currentWidget() == ProgressPage && focusWidget() != PauseButton)
    CancelButton->setFocus();
}

void TMainForm::ShowChosen() {
  const std::uint64_t id = Runner_->ActiveId();
  if (id == 0) return;
  PauseButton->setText(tr(Runner_->Paused(id) ? ResumeText : PauseText));
  // A resumed file keeps its figures until more of it arrives; a figure of another download must
  // never stand beside this one's.
  if (std::exchange(ShownId_, id) == id) return;
  for (QLineEdit* readOut : {MegabytesField, SpeedField, RemainingField, PercentField}) {
    readOut->clear();
    readOut->setToolTip({});
  }
  ShownProgress_.reset();
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(ProgressBar->minimum());
  PullProgress();
  if (Runner_->Paused(id)) ShowPaused();
}

void TMainForm::PauseOrResume() {
  const std::uint64_t id = ShownId_;
  if (Runner_->Running(id)) {
    Runner_->Pause(id);
  } else {
    Runner_->Resume(id);
  }
}

void TMainForm::CancelDownload() {
  // The question names this entry: should it end meanwhile, the answer stops no other one.
  const std::uint64_t id = ShownId_;
  if (id != 0 && DiscardConfirmed(Runner_->KeptBytes(id))) Runner_->Cancel(id);
}

bool TMainForm::DiscardConfirmed(std::int64_t kept) {
  if (kept <= 0) return true;
  QMessageBox question(
      QMessageBox::Question, DesignedCaption,
      tr("Usunąć pobraną wcześniej część pliku (%1)?").arg(QString::fromStdString(SizeText(kept))),
      QMessageBox::Yes | QMessageBox::No, this);
  question.setObjectName(QStringLiteral("DiscardQuestion"));
  question.setDefaultButton(QMessageBox::No);
  question.setEscapeButton(QMessageBox::No);
  return question.exec() == QMessageBox::Yes;
}

void TMainForm::ShowRunEnded(const TRunOutcome& outcome, const QString& text, std::uint64_t id) {
  RowSpeeds_.remove(id);
  if (Runner_->RunningIds().size() < 2) TotalSpeedLabel->hide();
  if (!Busy()) ProgressTimer->stop();
  if (id != ShownId_) {
    // The end of a download not shown names its file, so that it is never taken for the shown
    // one's.
    const QTreeWidgetItem* row = QueueList->topLevelItem(Queue_->IndexOf(id));
    if (!text.isEmpty() && row != nullptr)
      StatusBar->showMessage(tr("%1: %2").arg(row->text(0), text));
    ShowStopButtons(Runner_->ActiveId() != 0);
    return;
  }
  if (!text.isEmpty()) StatusBar->showMessage(text);
  PullProgress();
  // Another download goes on: the page shows it now.
  if (outcome.Kind != TOutcomeKind::okPaused && Runner_->ActiveId() != 0) return ShowChosen();
  // The bar rests where the read-outs stop: full for a finished file, also one without announced
  // size, whose busy bar comes to rest.
  if (ProgressBar->maximum() == 0) ProgressBar->setRange(0, 100);
  if (outcome.Kind == TOutcomeKind::okPaused) return ShowPaused();
  // The figures beside them take the focus, so that it stays on the page shown.
  if (focusWidget() == CancelButton || focusWidget() == PauseButton) MegabytesField->setFocus();
  ShowStopButtons(false);
  if (outcome.Kind == TOutcomeKind::okSuccess) {
    ProgressBar->setValue(ProgressBar->maximum());
    ShowWholeFileFigures();
  }
  SetApplicationTitle(BaseTitle_);
}

void TMainForm::ShowPaused() {
  // The file's figures stay as the pause left them; nothing arrives, so no speed and no time.
  ShowReadOut(SpeedField, std::string(NoValueText));
  ShowReadOut(RemainingField, std::string(NoValueText));
  PauseButton->setText(tr(ResumeText));
  SetApplicationTitle(BaseTitle_);
}
