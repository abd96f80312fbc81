#include "shell/main_window.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QClipboard>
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
#include "shell/outside_link.h"
#include "shell/search_address.h"
#include "shell/settings_config.h"
#include "shell/window_layout.h"
#include "transfer/link_recognition.h"
#include "transfer/transfer_stats.h"

using namespace kovaro;

using namespace window_layout;

static void InitResources() { Q_INIT_RESOURCE(kovarodl); }

TMainForm::TMainForm(TSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      ApplicationActive(
          [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
      AskFolder([this](const QString& current) { return AskFolderWithDialog(current); }),
      Settings_(std::move(settings)) {
  InitResources();
  Desktop_ = new TDesktopServices(TDesktopServices::SessionBusAddress(), this);
  Queue_ = new TDownloadQueue(Settings_.QueueFile, this);
  Runner_ = new TQueueRunner(*Queue_, Settings_, this);
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(DesignedCaption);
  CreateControls();
  FindControls();
  ConnectControls();
  ShowStartState();
  LoadQueue();
}

// A running download is stopped, its workers joined and its unfinished file dealt with before
// any control goes away; the taskbar progress goes with the desktop services, a child.
TMainForm::~TMainForm() {
  disconnect(Runner_, nullptr, this, nullptr);
  disconnect(Queue_, nullptr, this, nullptr);
  // The controls going away must not call back into a window whose runner has gone.
  disconnect(QueueList, nullptr, this, nullptr);
  disconnect(Pages, nullptr, this, nullptr);
  disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
  delete std::exchange(Runner_, nullptr);
}

void TMainForm::CreateControls() {
  Stretch_ = MakeWindowControls(*this);
  SecondTimer = new QTimer(this);
  SecondTimer->setObjectName(QStringLiteral("Timer1"));
  SecondTimer->setInterval(1000);
  ProgressTimer = new QTimer(this);
  ProgressTimer->setInterval(50);
}

void TMainForm::FindControls() {
  const auto find = [this]<typename T>(T*& control, const char* name) {
    control = findChild<T*>(QLatin1String(name));
    Q_ASSERT(control != nullptr);
  };
  find(Pages, "PageControl1");
  find(LinkPage, "KovaroDL");
  find(ProgressPage, "Pobieranie");
  find(QueuePage, "Kolejka");
  find(FileTypeLabel, "FileTypeLabel");
  find(DownloadButton, "DownloadBtn");
  find(LinkField, "KovaroUrlEdit");
  find(ProgressBar, "DownloadPB");
  find(MegabytesField, "Edit2");
  find(SpeedField, "Edit3");
  find(RemainingField, "Edit6");
  find(PercentField, "Edit4");
  find(PauseButton, "PauseBtn");
  find(CancelButton, "CancelBtn");
  find(SpeedLimitBox, "SpeedLimitBox");
  find(SearchField, "Edit1");
  find(SearchButton, "Button1");
  find(HomePageImage, "Image4");
  find(StatusBar, "StatusBar1");
  find(FolderButton, "BitBtn1");
  find(FolderField, "FolderField");
  find(ChangeFolderButton, "ChangeFolderBtn");
  find(ClipboardBox, "ClipboardBox");
  find(QueueList, "QueueList");
  find(QueueStartButton, "QueueStartBtn");
  find(QueueRemoveButton, "QueueRemoveBtn");
  find(QueueRetryButton, "QueueRetryBtn");
  find(QueueClearButton, "QueueClearBtn");
  find(QueueStopButton, "QueueStopBtn");
  find(QueueCountLabel, "QueueCountLabel");
  find(TotalSpeedLabel, "TotalSpeedLabel");
  find(AtOnceBox, "AtOnceBox");
}

void TMainForm::ConnectControls() {
  LinkField->installEventFilter(this);
  HomePageImage->installEventFilter(this);
  QueueList->installEventFilter(this);
  connect(DownloadButton, &QPushButton::clicked, this, &TMainForm::StartDownload);
  connect(PauseButton, &QPushButton::clicked, this, &TMainForm::PauseOrResume);
  connect(CancelButton, &QPushButton::clicked, this, &TMainForm::CancelDownload);
  connect(SpeedLimitBox, &QComboBox::currentIndexChanged, this, &TMainForm::ChooseSpeedLimit);
  connect(AtOnceBox, &QComboBox::currentIndexChanged, this, &TMainForm::ChooseAtOnce);
  connect(LinkField, &QLineEdit::textChanged, this, &TMainForm::RecogniseLinkField);
  connect(SearchButton, &QPushButton::clicked, this, &TMainForm::Search);
  connect(FolderButton, &QPushButton::clicked, this, &TMainForm::OpenDownloadFolder);
  connect(ChangeFolderButton, &QPushButton::clicked, this, &TMainForm::ChangeFolder);
  connect(ClipboardBox, &QCheckBox::toggled, this, &TMainForm::ChooseClipboardLinks);
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
          &TMainForm::TakeClipboardLink);
  connect(SecondTimer, &QTimer::timeout, this, &TMainForm::PullTimerFigures);
  connect(ProgressTimer, &QTimer::timeout, this, &TMainForm::PullProgress);
  connect(Pages, &QTabWidget::currentChanged, this, &TMainForm::FitToPage);
  connect(Pages, &QTabWidget::currentChanged, this, &TMainForm::FollowShownPage);
  connect(QueueStartButton, &QPushButton::clicked, this, &TMainForm::StartQueue);
  connect(QueueRemoveButton, &QPushButton::clicked, this, &TMainForm::RemoveSelected);
  connect(QueueRetryButton, &QPushButton::clicked, this, &TMainForm::RetrySelected);
  connect(QueueClearButton, &QPushButton::clicked, Queue_, &TDownloadQueue::ClearFinished);
  connect(QueueStopButton, &QPushButton::clicked, this, &TMainForm::StopAll);
  connect(QueueList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::ShowQueue);
  connect(QueueList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::ChooseSelected);
  connect(Queue_, &TDownloadQueue::Changed, this, &TMainForm::ShowQueue);
  connect(Queue_, &TDownloadQueue::SaveFailed, StatusBar, [this](const QString& reason) {
    StatusBar->showMessage(tr("Nie można zapisać kolejki: %1.").arg(reason));
  });
  connect(Runner_, &TQueueRunner::RunStarting, this, &TMainForm::ShowRunStarting);
  // The status bar tells what the download shown does; the others tell their ends only.
  connect(Runner_, &TQueueRunner::StatusChanged, StatusBar,
          [this](const QString& text, std::uint64_t id) {
            if (id == ShownId_) StatusBar->showMessage(text);
          });
  connect(Runner_, &TQueueRunner::BodyCompleted, this, [this](std::uint64_t id) {
    if (id != ShownId_) return;
    PullProgress();
    ShowWholeFileFigures();
    SetApplicationTitle(BaseTitle_);
  });
  connect(Runner_, &TQueueRunner::RunEnded, this, &TMainForm::ShowRunEnded);
  connect(Runner_, &TQueueRunner::BatchEnded, this, &TMainForm::ShowBatchEnded);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &TMainForm::ShowTitle);
}

void TMainForm::ShowStartState() {
  FitToPage();
  ShowStopButtons(false);
  ShowUserSettings();
  SearchButton->setDefault(true);
  FolderButton->raise();
  // Taken before the version goes into the caption, so BaseTitle never holds it.
  BaseTitle_ = windowTitle();
  ApplicationTitle_ = BaseTitle_;
  UnlockControls();
  LinkField->setFocus();
  LinkField->selectAll();
  SetCaption(QStringLiteral("%1 v.%2").arg(ApplicationTitle_, VersionText));
  FileTypeLabel->hide();
  RecogniseLinkField();
  SecondTimer->start();
}

void TMainForm::LoadQueue() {
  // The queue of an earlier session waits for the user's "Pobierz" on its page.
  QString told;
  switch (Queue_->Load()) {
    case TDownloadQueue::lrDamaged:
      told = tr("Plik kolejki był uszkodzony: odłożono go jako %1; kolejka jest pusta.")
                 .arg(QFileInfo(Queue_->SetAsidePath()).fileName());
      break;
    case TDownloadQueue::lrLoaded:
      if (Queue_->WaitingCount() > 0 || Queue_->Paused() >= 0)
        told = tr("Przywrócono kolejkę: kliknij „Pobierz” na stronie „Kolejka”.");
      break;
    case TDownloadQueue::lrEmpty:
      break;
  }
  if (Queue_->Skipped() > 0) {
    if (!told.isEmpty()) told += QLatin1Char(' ');
    told += tr("Pominięto %n wpisów kolejki nieznanych tej wersji programu.", nullptr,
               Queue_->Skipped());
  }
  if (!told.isEmpty()) StatusBar->showMessage(told);
  ShowQueue();
}

void TMainForm::FitToPage() {
  const QRect pages = Stretched(DesignedRectangle("PageControl1"), Stretch_);
  const QRect status = Stretched(DesignedRectangle("StatusBar1"), Stretch_);
  const int baseHeight = status.y() + status.height();
  const int extra =
      Pages->currentWidget() == QueuePage ? qRound(QueueExtraHeight * Stretch_.height()) : 0;
  // Never larger than the screen: the queue's list gives up the rows that do not fit.
  const QSize size = QSize(pages.width(), baseHeight + extra).boundedTo(RoomOnScreen());
  if (this->size() != size) {
    const int grown = size.height() - baseHeight;
    setFixedSize(size);
    Pages->setGeometry(0, 0, size.width(), pages.height() + grown);
    StatusBar->setGeometry(0, status.y() + grown, size.width(), status.height());
  }
  KeepOnScreen();
}

QSize TMainForm::RoomOnScreen() const {
  const QScreen* s = screen();
  if (s == nullptr) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  // The window manager's frame is known once the window is shown; before, there is none.
  return s->availableGeometry().size() - (frameGeometry().size() - size());
}

void TMainForm::KeepOnScreen() {
  const QScreen* s = screen();
  if (s == nullptr || !isVisible()) return;
  const QRect room = s->availableGeometry();
  QRect frame = frameGeometry();
  frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
  frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height())));
  if (frame.topLeft() != pos()) move(frame.topLeft());
}

void TMainForm::LockControls() {
  DownloadButton->setEnabled(false);
  LinkField->setReadOnly(true);
  SetLinkFieldColor();
}

void TMainForm::UnlockControls() {
  DownloadButton->setEnabled(true);
  LinkField->setReadOnly(false);
  SetLinkFieldColor();
  SetApplicationTitle(BaseTitle_);
}

void TMainForm::SetLinkFieldColor() {
  // Looked up in the window's palette: the field's own one carries the colour set last time.
  QPalette palette = LinkField->palette();
  palette.setColor(QPalette::Base, LinkFieldColor(this->palette(), LinkField->isReadOnly()));
  LinkField->setPalette(palette);
}

bool TMainForm::ParseLink(const QString& text) {
  const TLinkParts parts = RecogniseLink(text.toStdString(), Settings_.ServiceDomain);
  LinkKind_ = parts.Kind;
  if (!parts.Recognised()) return false;
  LinkKey_ = parts.LinkKey;
  LinkBaseUrl_ = parts.LinkBaseUrl;
  return true;
}

void TMainForm::RecogniseLinkField() {
  // The link from outside leaves the field: it is no longer offered.
  if (LinkField->text() != Queue_->Offered()) Queue_->SetOffered({});
  // A text with several links (a paste, a drop): the first stays in the field, the rest wait.
  // The first is offered as a link from outside is, so that a start of the others queues it.
  const QStringList links = LinksInText(LinkField->text(), Settings_.ServiceDomain);
  if (links.size() > 1) {
    for (const QString& link : links.mid(1)) Queue_->Add(link, UserSettings_.DownloadFolderPath());
    // While others run, the queued ones take the free places at once.
    if (Busy()) Runner_->StartQueue();
    LinkField->setText(links.first());
    Queue_->SetOffered(links.first(), UserSettings_.DownloadFolderPath());
    FieldFromOutside_ = true;
    return;
  }
  const bool recognised = ParseLink(LinkField->text());
  DownloadButton->setEnabled(recognised);
  // A film's kind is known only from its file's address; a direct link is a file of any kind.
  const QString kind = LinkKind_ == TLinkKind::lkAudio    ? QStringLiteral("audio")
                       : LinkKind_ == TLinkKind::lkDirect ? tr("plik", "file type")
                                                          : QString();
  if (kind.isEmpty()) {
    FileTypeLabel->hide();
    return;
  }
  FileTypeLabel->setText(tr("Typ pliku: %1").arg(kind.toUpper()));
  FileTypeLabel->adjustSize();
  FileTypeLabel->show();
}

bool TMainForm::LinkFieldKeyPress(QKeyEvent* event) {
  if (event->text() == QLatin1String(" ")) return true;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (DownloadButton->isEnabled()) {
      DownloadButton->click();
    } else if (!Busy()) {
      StatusBar->showMessage(QString::fromStdString(OutcomeText({TOutcomeKind::okNotALink})));
    }
    return true;
  }
  return false;
}

void TMainForm::ShowStopButtons(bool shown) {
  PauseButton->setVisible(shown);
  CancelButton->setVisible(shown);
  // The bar gives the pause button its room while the button shows, and takes it back after.
  QRect bar = DesignedRectangle("DownloadPB");
  if (shown) bar.setRight(DesignedRectangle("PauseBtn").left() - 8);
  ProgressBar->setGeometry(Stretched(bar, Stretch_));
}

void TMainForm::PullProgress() {
  ShowEntriesProgress();
  const TProgressSnapshot progress = Runner_->Snapshot(ShownId_);
  if (!progress.Begun) return;
  // Only the file's figures move the read-outs; the clock alone does not.
  if (ShownProgress_ && ShownProgress_->Position == progress.Position &&
      ShownProgress_->Total == progress.Total) {
    return;
  }
  ShownProgress_ = progress;
  ShowRunProgress(progress);
}

void TMainForm::ShowRunProgress(const TProgressSnapshot& progress) {
  const TProgressTexts texts = ProgressTextsOf(progress);
  ShowReadOut(MegabytesField, texts.Megabytes);
  ShowReadOut(PercentField, texts.Percent);
  if (!progress.SizeKnown()) {
    // Without an announced size the bar shows that something arrives, not how much is left.
    ProgressBar->setRange(0, 0);
    return;
  }
  // The bar counts in int: a size beyond its range is shown to scale.
  if (progress.Total <= INT_MAX) {
    ProgressBar->setRange(0, static_cast<int>(progress.Total));
    ProgressBar->setValue(static_cast<int>(progress.Position));
  } else {
    ProgressBar->setRange(0, INT_MAX);
    ProgressBar->setValue(
        static_cast<int>(static_cast<long double>(progress.Position) / progress.Total * INT_MAX));
  }
  const int percent = TitlePercent(progress.Position, progress.Total);
  SetApplicationTitle(
      ApplicationActive() ? BaseTitle_ : QStringLiteral("%1% - %2").arg(percent).arg(BaseTitle_));
}

void TMainForm::PullTimerFigures() {
  ShowEntriesSpeed();
  const TProgressSnapshot figures = Runner_->Snapshot(ShownId_);
  if (!figures.Timed()) return;
  // The megabytes are read after the speed's bytes, so they never trail it.
  PullProgress();
  ShowTimerFigures(figures);
}

void TMainForm::ShowWholeFileFigures() {
  // The body has stopped arriving, so the one-second timer shows nothing more: without this the
  // time left at its last look would stand beside 100 %.
  const TProgressSnapshot figures = Runner_->Snapshot(ShownId_);
  if (figures.TryBytes > 0) ShowTimerFigures(figures);
}

void TMainForm::ShowTimerFigures(const TProgressSnapshot& figures) {
  const TTimerTexts texts = TimerTextsOf(figures);
  ShowReadOut(SpeedField, texts.Speed);
  ShowReadOut(RemainingField, texts.Remaining);
}

void TMainForm::FollowShownPage() {
  // The tab row keeps the focus while the user walks the pages with the keyboard.
  if (focusWidget() == Pages->tabBar()) return;
  FocusPage();
}

void TMainForm::FocusPage() {
  QWidget* page = Pages->currentWidget();
  if (page == LinkPage) {
    LinkField->setFocus();
    LinkField->selectAll();
  } else if (page == ProgressPage) {
    (CancelButton->isHidden() ? static_cast<QWidget*>(MegabytesField) : CancelButton)->setFocus();
  } else if (page == QueuePage) {
    QueueList->setFocus();
  } else if (page->isAncestorOf(SearchField)) {
    SearchField->setFocus();
  } else if (page->isAncestorOf(HomePageImage)) {
    HomePageImage->setFocus();
  }
}

void TMainForm::Search() {
  const QString words = SearchField->text();
  if (OnlyDots(words)) {
    StatusBar->showMessage(tr(DotWordsText));
    return;
  }
  // The words stay as typed, for another try.
  if (!OpenUrl(SearchAddress(Settings_.ServiceDomain, words))) {
    StatusBar->showMessage(tr("Nie udało się otworzyć strony wyszukiwania w przeglądarce."));
    return;
  }
  SearchField->clear();
}

void TMainForm::OpenHomePage() {
  if (!OpenUrl(QUrl(QString::fromStdString(Settings_.HomePageUrl))))
    StatusBar->showMessage(tr("Nie udało się otworzyć strony programu w przeglądarce."));
}

void TMainForm::SetApplicationTitle(const QString& title) {
  ApplicationTitle_ = title;
  ShowTitle();
}

void TMainForm::SetCaption(const QString& caption) {
  Caption_ = caption;
  ShowTitle();
}

void TMainForm::ShowTitle() {
  const bool carryApplicationTitle = ApplicationTitle_ != BaseTitle_ && !ApplicationActive();
  setWindowTitle(carryApplicationTitle ? ApplicationTitle_ : Caption_);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LinkField && event->type() == QEvent::KeyPress)
    return LinkFieldKeyPress(static_cast<QKeyEvent*>(event));
  if (watched == QueueList && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    RemoveSelected();
    return true;
  }
  if (watched == HomePageImage && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      OpenHomePage();
      return true;
    }
  }
  if (watched == HomePageImage && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      HomePageImage->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    OpenHomePage();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const bool current = ShownId_ != 0 && (Runner_->Running(ShownId_) || Runner_->Paused(ShownId_));
  if (event->key() == Qt::Key_P && event->modifiers() == Qt::ControlModifier && current) {
    PauseOrResume();
    return;
  }
  if (event->key() == Qt::Key_Escape && current) {
    if (event->modifiers() & Qt::ShiftModifier) {
      StopAll();
    } else {
      CancelDownload();
    }
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter on a focused push button clicks that button; only elsewhere does it reach the
    // window's default button, the search button, while its page is shown.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : SearchButton;
    if (target->isVisible() && target->isEnabled()) {
      target->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void TMainForm::ShowProgressOutside(std::int64_t position, std::int64_t maximum) {
  Desktop_->ShowProgress(position, maximum);
}

void TMainForm::ShowEndOutside(const QString& fileName, const QString& statusText, bool success) {
  Desktop_->ClearProgress();
  if (statusText.isEmpty() || ApplicationActive()) return;
  QString body;
  if (success) {
    body = tr("Pobrano: %1").arg(fileName);
  } else {
    body = fileName.isEmpty() ? statusText : tr("Nie pobrano: %1\n%2").arg(fileName, statusText);
  }
  Desktop_->Notify(DesignedCaption, body);
}

QString TMainForm::RunFileName() const {
  const TDownloadRun* run = Runner_->RunOf(ShownId_) ? Runner_->RunOf(ShownId_) : Runner_->Run();
  if (run && !run->FileName().empty()) return QString::fromStdString(run->FileName());
  const std::string text = run ? run->Input().LinkText : LinkField->text().toStdString();
  return QString::fromStdString(
      LinkFileName(text, RecogniseLink(text, Settings_.ServiceDomain)).Name());
}

void TMainForm::AcceptLink(const QString& link) {
  if (!link.isEmpty()) TakeLink(link);
  BringToFront();
}

void TMainForm::TakeLink(const QString& link) {
  const bool going = Busy() || Runner_->PausedId() != 0;
  if (going || Runner_->ContinuePending() || (FieldFromOutside_ && LinkField->text() != link)) {
    Queue_->Add(link, UserSettings_.DownloadFolderPath());
    // It takes a free place at once.
    if (going) Runner_->StartQueue();
    return;
  }
  LinkField->setText(link);
  // Kept in the queue file until the user starts it: a crash must not lose it.
  Queue_->SetOffered(link, UserSettings_.DownloadFolderPath());
  FieldFromOutside_ = true;
  Pages->setCurrentWidget(LinkPage);
  LinkField->setFocus();
}

void TMainForm::BringToFront() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void TMainForm::showEvent(QShowEvent* event) {
  if (!Centred_) {
    Centred_ = true;
    // Now with the frame, which must fit on the screen too.
    FitToPage();
    if (const QScreen* s = screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(s->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}
