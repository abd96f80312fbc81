/*
 * The main window of a file downloader: it builds five tab pages (link entry, progress, search,
 * info and queue), a status bar and a folder button, and runs one TDownloadRun at a time out of a
 * TDownloadQueue. A link from the field, a multi-link paste or AcceptLink goes into the queue.
 * StartEntry locks the window, makes the run and wires its signals. A 50 ms timer and a 1 s timer
 * pull snapshots into the read-outs, and RunFinished records the outcome and schedules the next
 * waiting entry. Busy_, Run_, StopAll_, ContinuePending_ and the batch counters are shared by
 * these steps.
 */
#include "shell/a_code_main.h"

#include <QApplication>
#include <QByteArray>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <utility>

#include "shell/desktop_services.h"
#include "shell/download_queue.h"
#include "shell/outside_link.h"
#include "shell/settings_config.h"
#include "transfer/link_recognition.h"
#include "transfer/transfer_stats.h"

using namespace kovaro;

namespace {

// Serves as both the window's base title and the caption of every desktop notification.
const QString DesignedCaption = QStringLiteral("KovaroDL");
// Appended to the caption in FormCreate as "KovaroDL v.<version>".
const QString VersionText = QString::fromUtf8(kovaro::config::Version);
// Made in the current directory at start and again before the folder is opened.
const QString DownloadFolderName = QString::fromUtf8(kovaro::config::DownloadFolderName);
// Translated where shown: the translator is installed after these are made.
const char DotWordsText[] =
    QT_TRANSLATE_NOOP("TMainForm", "Wpisz słowa do wyszukania: same kropki niczego nie znajdą.");
// Used both when Enter is pressed on a text that is no link and when a queued non-link fails. tr()
// is applied where it is shown.
const char NotALinkText[] = QT_TRANSLATE_NOOP("TMainForm", "To nie jest link do pliku w serwisie.");
// The window's height on the first four pages, and what the page "Kolejka" adds to it.
constexpr int BaseHeight = 112;
// On the queue page the window is 112 + 168 = 280 px high, and the tab widget grows to 280 - 112 +
// 97 = 265 px.
constexpr int QueueExtraHeight = 168;

// "." and ".." would leave their path segment (URL handling turns even %2E%2E back into a
// dot segment), and no search is made of dots alone.
bool OnlyDots(const QString& words) {
  // Records whether any dot was seen, so a text of spaces alone gives false and the search goes
  // ahead. For example, ". ." gives true, while "a." stops at 'a' with false.
  bool dot = false;
  for (const QChar c : words) {
    if (c == QLatin1Char('.')) {
      dot = true;
    } else if (c != QLatin1Char(' ')) {
      return false;
    }
  }
  return dot;
}

// A read-out longer than its field shows its leading digits, not its unit; the tip shows it whole.
void ShowReadOut(QLineEdit* edit, const std::string& text) {
  // The text is put in as it stands; placing the cursor at 0 scrolls the field back to its start,
  // so the leading digits are the part shown.
  const QString shown = QString::fromStdString(text);
  edit->setText(shown);
  edit->setCursorPosition(0);
  edit->setToolTip(shown);
}

// Link field background indexed by read-only: the inactive window colour, else the base colour.
QColor LinkFieldColor(const QPalette& palette, bool readOnly) {
  return readOnly ? palette.color(QPalette::Inactive, QPalette::Window)
                  : palette.color(QPalette::Active, QPalette::Base);
}

// The search words must stay inside their path segment: a byte that would end the segment,
// start a query or fragment, or begin an escape is escaped, and so is every non-ASCII byte.
QByteArray EncodePathSegment(const QByteArray& bytes) {
  // Upper-case digits. For example, '/' (0x2F) becomes "%2F" and a UTF-8 byte 0xC5 becomes "%C5".
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // A space is not escaped here, but Button1Click turns spaces into '+' first, and '+' passes
    // through unchanged.
    if (b < 0x20 || b >= 0x7F || b == '/' || b == '?' || b == '#' || b == '%') {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// Five tabs must end before the folder button that lies over the tab row: each tab keeps its
// style's look with less room beside its caption.
class TNarrowTabsStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    // Only the horizontal space around a tab caption shrinks, by 14 px and never below 0: a style
    // value of 24 becomes 10. Every other metric is the base style's.
    return metric == PM_TabBarTabHSpace ? std::max(0, value - 14) : value;
  }
};

// The field is a child of the page, so the page owns it and deletes it.
QLineEdit* MakeEdit(QWidget* page, const char* name, const QRect& geometry) {
  auto* edit = new QLineEdit(page);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(geometry);
  return edit;
}

// The pixmap is loaded from a resource path, so InitResources must already have run.
QLabel* MakeImage(QWidget* page, const char* name, const QRect& geometry, const QString& file) {
  auto* image = new QLabel(page);
  image->setObjectName(QLatin1String(name));
  image->setGeometry(geometry);
  image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  image->setPixmap(QPixmap(file));
  return image;
}

}  // namespace

// Kept at file scope outside the namespace, because Q_INIT_RESOURCE cannot be used inside one. It
// registers the embedded images that the ":/kovarodl/..." paths load.
static void InitResources() { Q_INIT_RESOURCE(kovarodl); }

// OpenUrl and ApplicationActive default to the desktop's URL opener and the application's active
// state. Every later open and activity check goes through them.
TMainForm::TMainForm(TSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      ApplicationActive(
          [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
      Settings_(std::move(settings)) {
  // Must come before CreateControls, which loads the page images from the resources.
  InitResources();
  Desktop_ = new TDesktopServices(TDesktopServices::SessionBusAddress(), this);
  // Queue_ has to exist before CreateControls, which connects its Changed signal, and before
  // FormCreate, which loads it.
  Queue_ = new TDownloadQueue(Settings_.QueueFile, this);
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(DesignedCaption);
  CreateControls();
  // Switching between windows re-evaluates the title, so the percent title appears only while the
  // application is inactive.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &TMainForm::ShowTitle);
  FormCreate();
}

// A running download is stopped, its workers joined and its unfinished file dealt with before
// any control goes away; the taskbar progress goes with the desktop services, a child.
TMainForm::~TMainForm() { Run_.reset(); }

void TMainForm::CreateControls() {
  // The starting size is BaseHeight; FitToPage changes the height when the queue page is shown.
  setFixedSize(425, 112);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(11);
  setFont(font);

  const QString background = QStringLiteral(":/kovarodl/background.png");

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setGeometry(0, 0, 425, 97);
  PageControl1->setUsesScrollButtons(false);
  PageControl1->setElideMode(Qt::ElideNone);
  // Parented to the window so it is deleted with it, because setStyle does not take ownership of
  // the style.
  auto* tabsStyle = new TNarrowTabsStyle;
  tabsStyle->setParent(this);
  PageControl1->tabBar()->setStyle(tabsStyle);

  // Pages are made without a parent; addTab reparents each one to the tab widget.
  KovaroDL = new QWidget;
  KovaroDL->setObjectName(QStringLiteral("KovaroDL"));
  Image1 = MakeImage(KovaroDL, "Image1", QRect(0, 0, 417, 105), background);
  FileTypeLabel = new QLabel(KovaroDL);
  FileTypeLabel->setObjectName(QStringLiteral("FileTypeLabel"));
  FileTypeLabel->move(10, 39);
  DownloadBtn = new QPushButton(tr("Pobierz"), KovaroDL);
  DownloadBtn->setObjectName(QStringLiteral("DownloadBtn"));
  DownloadBtn->setGeometry(225, 35, 89, 21);
  DownloadBtn->setCursor(Qt::PointingHandCursor);
  KovaroUrlEdit = MakeEdit(KovaroDL, "KovaroUrlEdit", QRect(8, 9, 306, 21));
  KovaroUrlEdit->setText(tr("Link"));
  // Key presses on the link field go through eventFilter to KovaroUrlEditKeyPress first.
  KovaroUrlEdit->installEventFilter(this);
  PageControl1->addTab(KovaroDL, QStringLiteral("KovaroDL"));

  Pobieranie = new QWidget;
  Pobieranie->setObjectName(QStringLiteral("Pobieranie"));
  Image2 = MakeImage(Pobieranie, "Image2", QRect(0, 0, 417, 73), background);
  DownloadPB = new QProgressBar(Pobieranie);
  DownloadPB->setObjectName(QStringLiteral("DownloadPB"));
  DownloadPB->setGeometry(8, 40, 307, 17);
  // The bar shows no text of its own; the percent is shown in Edit4.
  DownloadPB->setTextVisible(false);
  DownloadPB->setValue(0);
  // Edit2 shows megabytes, Edit3 speed, Edit6 time remaining and Edit4 percent, as ShowRunProgress
  // and ShowTimerFigures fill them.
  Edit2 = MakeEdit(Pobieranie, "Edit2", QRect(8, 9, 120, 21));
  Edit3 = MakeEdit(Pobieranie, "Edit3", QRect(128, 9, 72, 21));
  Edit6 = MakeEdit(Pobieranie, "Edit6", QRect(200, 9, 59, 21));
  Edit4 = MakeEdit(Pobieranie, "Edit4", QRect(259, 9, 56, 21));
  // The read-outs keep their narrow fields, so their figures need a narrow face to fit.
  QFont readOutFont = font;
  readOutFont.setFamilies({QStringLiteral("Nimbus Sans Narrow"),
                           QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  // Read-only, but still selectable so the figures can be copied.
  for (QLineEdit* readOut : {Edit2, Edit3, Edit6, Edit4}) {
    readOut->setFont(readOutFont);
    readOut->setTextMargins(0, 0, 0, 0);
    readOut->setReadOnly(true);
  }
  CancelBtn = new QPushButton(tr("Anuluj"), Pobieranie);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(322, 37, 89, 23);
  CancelBtn->setCursor(Qt::PointingHandCursor);
  CancelBtn->setToolTip(
      tr("Przerwij pobieranie i usuń plik częściowy (Esc); kolejka idzie dalej.\n"
         "Shift+Esc zatrzymuje też kolejkę."));
  // Visible only while a run goes: StartEntry shows it and RunFinished hides it.
  CancelBtn->hide();
  PageControl1->addTab(Pobieranie, tr("Pobieranie"));

  Wyszukiwarka = new QWidget;
  Wyszukiwarka->setObjectName(QStringLiteral("Wyszukiwarka"));
  Image3 = MakeImage(Wyszukiwarka, "Image3", QRect(0, 0, 417, 73), background);
  Edit1 = MakeEdit(Wyszukiwarka, "Edit1", QRect(8, 24, 201, 21));
  Button1 = new QPushButton(tr("Szukaj"), Wyszukiwarka);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(224, 24, 89, 21);
  Button1->setCursor(Qt::PointingHandCursor);
  Button1->setDefault(true);
  PageControl1->addTab(Wyszukiwarka, tr("Wyszukiwarka"));

  Info = new QWidget;
  Info->setObjectName(QStringLiteral("Info"));
  Image4 = MakeImage(Info, "Image4", QRect(0, 0, 417, 73), QStringLiteral(":/kovarodl/info.png"));
  Image4->setCursor(Qt::PointingHandCursor);
  // A left-button release on this image is caught in eventFilter and opens the home page.
  Image4->installEventFilter(this);
  PageControl1->addTab(Info, tr("Info"));
  // Adds the fifth tab and creates QueueList, which the tab order below needs, so it must come
  // before setTabOrder.
  CreateQueuePage();

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setGeometry(0, 96, 425, 16);
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->showMessage(tr("Wklej link do pliku i kliknij „Pobierz”."));
  QueueCountLabel = new QLabel(StatusBar1);
  QueueCountLabel->setObjectName(QStringLiteral("QueueCountLabel"));
  StatusBar1->addPermanentWidget(QueueCountLabel);
  // ShowQueue shows the label whenever an entry waits.
  QueueCountLabel->hide();

  // Lies over the right-hand end of the tab row, so every page shows it.
  BitBtn1 = new QPushButton(QString::fromUtf8(kovaro::config::DownloadFolderName), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(324, 0, 89, 20);
  // Raised above the tab widget made earlier so that it stays clickable on every page.
  BitBtn1->raise();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Once a second, speed and remaining time are refreshed. The timer runs always, but Timer1Timer
  // returns at once when no run exists.
  Timer1->setInterval(1000);
  ProgressTimer_ = new QTimer(this);
  // Polls the run's progress every 50 ms. StartEntry starts it and RunFinished stops it.
  ProgressTimer_->setInterval(50);

  setTabOrder(DownloadBtn, KovaroUrlEdit);
  setTabOrder(KovaroUrlEdit, Edit2);
  // The read-outs are reached in the order megabytes, percent, speed, remaining, which is not the
  // order they sit in.
  setTabOrder(Edit2, Edit4);
  setTabOrder(Edit4, Edit3);
  setTabOrder(Edit3, Edit6);
  setTabOrder(Edit6, Edit1);
  setTabOrder(Edit1, Button1);
  setTabOrder(Button1, BitBtn1);
  setTabOrder(BitBtn1, QueueList);

  connect(DownloadBtn, &QPushButton::clicked, this, &TMainForm::DownloadBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TMainForm::CancelBtnClick);
  connect(KovaroUrlEdit, &QLineEdit::textChanged, this, &TMainForm::KovaroUrlEditChange);
  connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TMainForm::BitBtn1Click);
  connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
  connect(PageControl1, &QTabWidget::currentChanged, this, &TMainForm::FitToPage);
  // Every change of the queue rebuilds the list, its buttons and the count label.
  connect(Queue_, &TDownloadQueue::Changed, this, &TMainForm::ShowQueue);
  connect(ProgressTimer_, &QTimer::timeout, this, &TMainForm::PullProgress);
  Timer1->start();
}

void TMainForm::CreateQueuePage() {
  Kolejka = new QWidget;
  Kolejka->setObjectName(QStringLiteral("Kolejka"));
  // Unlike the fixed-geometry pages, this page uses a layout, so the list fills whatever height
  // FitToPage gives it.
  auto* column = new QVBoxLayout(Kolejka);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);
  QueueList = new QTreeWidget(Kolejka);
  QueueList->setObjectName(QStringLiteral("QueueList"));
  QueueList->setColumnCount(3);
  QueueList->setHeaderLabels({tr("Tytuł"), tr("Stan"), tr("Rozmiar")});
  QueueList->setRootIsDecorated(false);
  QueueList->setUniformRowHeights(true);
  QueueList->setSelectionMode(QAbstractItemView::SingleSelection);
  // The title column takes the spare width, the state column starts at 215 px and can be dragged,
  // and the size column fits its contents.
  QueueList->header()->setStretchLastSection(false);
  QueueList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  QueueList->header()->setSectionResizeMode(1, QHeaderView::Interactive);
  QueueList->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  QueueList->setColumnWidth(1, 215);
  // The Delete key on the list is caught in eventFilter and removes the selected entry.
  QueueList->installEventFilter(this);
  column->addWidget(QueueList);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(3);
  const auto button = [&](QPushButton*& target, const char* name, const QString& caption,
                          const QString& tip) {
    target = new QPushButton(caption, Kolejka);
    target->setObjectName(QLatin1String(name));
    target->setToolTip(tip);
    target->setCursor(Qt::PointingHandCursor);
    // As wide as the caption needs: five buttons share the window's width.
    target->setFixedWidth(target->fontMetrics().horizontalAdvance(caption) + 16);
    buttons->addWidget(target);
  };
  button(QueueStartBtn, "QueueStartBtn", tr("Pobierz"), tr("Pobierz czekające linki po kolei"));
  button(QueueRemoveBtn, "QueueRemoveBtn", tr("Usuń"),
         tr("Usuń zaznaczony link z kolejki (Delete)"));
  button(QueueRetryBtn, "QueueRetryBtn", tr("Ponów"),
         tr("Pobierz jeszcze raz zaznaczony link, który się nie udał"));
  button(QueueClearBtn, "QueueClearBtn", tr("Wyczyść zakończone"),
         tr("Usuń z listy pobrane, nieudane i anulowane"));
  button(QueueStopBtn, "QueueStopBtn", tr("Anuluj wszystko"),
         tr("Przerwij pobieranie i opróżnij kolejkę (Shift+Esc)"));
  // The stretch keeps the buttons packed at the left.
  buttons->addStretch();
  column->addLayout(buttons);
  PageControl1->addTab(Kolejka, tr("Kolejka"));

  connect(QueueStartBtn, &QPushButton::clicked, this, &TMainForm::StartQueue);
  connect(QueueRemoveBtn, &QPushButton::clicked, this, &TMainForm::RemoveSelected);
  connect(QueueRetryBtn, &QPushButton::clicked, this, &TMainForm::RetrySelected);
  connect(QueueClearBtn, &QPushButton::clicked, this, [this] { Queue_->ClearFinished(); });
  connect(QueueStopBtn, &QPushButton::clicked, this, &TMainForm::StopAll);
  // A change of selection re-evaluates which buttons apply to the selected entry.
  connect(QueueList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::ShowQueue);
}

void TMainForm::FitToPage() {
  // On the queue page: height 280, tab widget 265 and status bar at y = 264. On every other page:
  // 112, 97 and 96.
  const int height = BaseHeight + (PageControl1->currentWidget() == Kolejka ? QueueExtraHeight : 0);
  // Moving between the first four pages leaves the geometry untouched.
  if (this->height() == height) return;
  setFixedSize(425, height);
  PageControl1->setGeometry(0, 0, 425, height - BaseHeight + 97);
  StatusBar1->setGeometry(0, height - 16, 425, 16);
}

int TMainForm::SelectedEntry() const {
  const QList<QTreeWidgetItem*> selected = QueueList->selectedItems();
  // With single selection, the first selected item is the only one; -1 means nothing is selected.
  return selected.isEmpty() ? -1 : QueueList->indexOfTopLevelItem(selected.first());
}

void TMainForm::ShowQueue() {
  const QVector<TDownloadQueue::TEntry>& entries = Queue_->Entries();
  // Deleting a selected row would emit itemSelectionChanged, which is connected back to this
  // method; the blocker keeps the rebuild from calling itself.
  const QSignalBlocker blocker(QueueList);
  // Rows are reused by index; any row beyond the queue's length is deleted from the end.
  while (QueueList->topLevelItemCount() > entries.size())
    delete QueueList->takeTopLevelItem(QueueList->topLevelItemCount() - 1);
  for (int i = 0; i < entries.size(); ++i) {
    const TDownloadQueue::TEntry& entry = entries[i];
    QTreeWidgetItem* item = QueueList->topLevelItem(i);
    // A missing row is appended, and it lands at index i because rows 0..i-1 already exist.
    if (item == nullptr) item = new QTreeWidgetItem(QueueList);
    // The title is worked out once for each link the row shows.
    if (item->data(0, Qt::UserRole).toString() != entry.Link) {
      const TLinkParts parts = RecogniseLink(entry.Link.toStdString(), Settings_.ServiceDomain);
      item->setData(0, Qt::UserRole, entry.Link);
      item->setText(0, parts.Recognised ? QString::fromStdString(
                                              FileTitle(entry.Link.toStdString(), parts.LinkKey))
                                        : entry.Link);
    }
    const QString state = TDownloadQueue::StateText(entry);
    item->setToolTip(0, entry.Link + QStringLiteral("\n") + entry.Folder);
    item->setText(1, state);
    item->setToolTip(1, state);
    // A negative size shows as an empty cell. With the SI format and one decimal, 1 500 000 shows
    // as 1.5 MB in a locale that uses a dot.
    item->setText(2, entry.Size >= 0 ? QLocale::system().formattedDataSize(
                                           entry.Size, 1, QLocale::DataSizeSIFormat)
                                     : QString());
  }
  const int selected = SelectedEntry();
  // Retry applies only to an entry that failed or was cancelled.
  const bool selectedFinished =
      selected >= 0 && (entries[selected].State == TDownloadQueue::qsFailed ||
                        entries[selected].State == TDownloadQueue::qsCancelled);
  const int waiting = Queue_->WaitingCount();
  QueueStartBtn->setEnabled(!Busy_ && waiting > 0);
  // The entry being downloaded cannot be removed.
  QueueRemoveBtn->setEnabled(selected >= 0 &&
                             entries[selected].State != TDownloadQueue::qsDownloading);
  QueueRetryBtn->setEnabled(selectedFinished);
  // Clearing is offered when any entry is neither waiting nor downloading.
  QueueClearBtn->setEnabled(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.State != TDownloadQueue::qsWaiting && entry.State != TDownloadQueue::qsDownloading;
  }));
  // Stopping is offered while a run goes or anything waits.
  QueueStopBtn->setEnabled(Busy_ || waiting > 0);
  QueueCountLabel->setText(tr("W kolejce: %1").arg(waiting));
  QueueCountLabel->setVisible(waiting > 0);
}

void TMainForm::RemoveSelected() {
  const int selected = SelectedEntry();
  Queue_->Remove(selected);
  // Selects the row at the removed index, or the last row when that index is past the end.
  if (QueueList->topLevelItemCount() > 0)
    QueueList->setCurrentItem(
        QueueList->topLevelItem(std::min(selected, QueueList->topLevelItemCount() - 1)));
}

void TMainForm::RetrySelected() {
  // While a run goes, StartQueue does nothing, and the retried entry waits for its turn.
  Queue_->Retry(SelectedEntry());
  StartQueue();
}

void TMainForm::StartQueue() {
  // Only one run at a time; RunFinished calls StartQueue again for the next entry.
  if (Busy_) return;
  const int next = Queue_->NextWaiting();
  if (next >= 0) StartEntry(next, false);
}

void TMainForm::StopAll() {
  // With a run going, the flag is kept and RunFinished clears the waiting entries after the
  // cancelled run's outcome is recorded. Without a run, the waiting entries are cleared at once.
  StopAll_ = Busy_;
  if (Busy_ && Run_) {
    Run_->Cancel();
  } else {
    Queue_->ClearWaiting();
  }
}

void TMainForm::FormCreate() {
  // Taken before the version goes into the caption, so BaseTitle never holds it.
  BaseTitle = windowTitle();
  ApplicationTitle_ = BaseTitle;
  // UnlockControls also sets ApplicationTitle_ to BaseTitle through SetApplicationTitle.
  UnlockControls();
  KovaroUrlEdit->setFocus();
  KovaroUrlEdit->selectAll();
  SetCaption(QStringLiteral("%1 v.%2").arg(ApplicationTitle_, VersionText));
  FileTypeLabel->hide();
  // Called by hand because the text "Link" was set before textChanged was connected. This call
  // sets the Download button's state for that text.
  KovaroUrlEditChange();
  // A folder that already exists makes mkdir return false, which is ignored.
  QDir::current().mkdir(DownloadFolderName);
  // The queue of an earlier session waits for the user's "Pobierz" on its page.
  switch (Queue_->Load()) {
    case TDownloadQueue::lrDamaged:
      StatusBar1->showMessage(
          tr("Plik kolejki był uszkodzony: odłożono go jako %1; kolejka jest pusta.")
              .arg(QFileInfo(Queue_->SetAsidePath()).fileName()));
      break;
    case TDownloadQueue::lrLoaded:
      if (Queue_->WaitingCount() > 0)
        StatusBar1->showMessage(tr("Przywrócono kolejkę: kliknij „Pobierz” na stronie „Kolejka”."));
      break;
    case TDownloadQueue::lrEmpty:
      break;
  }
  // Fills the list whatever Load reported.
  ShowQueue();
}

void TMainForm::LockControls() {
  DownloadBtn->setEnabled(false);
  // Read-only rather than disabled, so the running link can still be selected and copied.
  KovaroUrlEdit->setReadOnly(true);
  SetLinkFieldColor();
}

void TMainForm::UnlockControls() {
  // The bar is put back to its minimum, so a finished run's bar does not stay full once the window
  // is unlocked.
  DownloadPB->setValue(DownloadPB->minimum());
  DownloadBtn->setEnabled(true);
  KovaroUrlEdit->setReadOnly(false);
  SetLinkFieldColor();
  SetApplicationTitle(BaseTitle);
}

void TMainForm::SetLinkFieldColor() {
  // Looked up in the window's palette: the field's own one carries the colour set last time.
  QPalette palette = KovaroUrlEdit->palette();
  // The window's palette gives the colour for the read-only or editable state.
  palette.setColor(QPalette::Base, LinkFieldColor(this->palette(), KovaroUrlEdit->isReadOnly()));
  KovaroUrlEdit->setPalette(palette);
}

bool TMainForm::ParseLink(const QString& text) {
  // Reset first, so an unrecognised text hides the type label. LinkKey and LinkBaseUrl keep their
  // last values.
  IsAudio = false;
  const TLinkParts parts = RecogniseLink(text.toStdString(), Settings_.ServiceDomain);
  if (!parts.Recognised) return false;
  LinkKey = parts.LinkKey;
  LinkBaseUrl = parts.LinkBaseUrl;
  IsAudio = parts.IsAudio;
  return true;
}

void TMainForm::KovaroUrlEditChange() {
  // A text with several links (a paste, a drop): the first stays in the field, the rest wait.
  if (!Busy_) {
    // Split only when no run goes. StartEntry sets Busy_ before it writes a single link into the
    // field.
    const QStringList links = LinksInText(KovaroUrlEdit->text(), Settings_.ServiceDomain);
    if (links.size() > 1) {
      // The links after the first go into the queue for the current download folder.
      for (const QString& link : links.mid(1)) Queue_->Add(link, DownloadFolder());
      // setText emits textChanged and re-enters this method with a single link, which is then
      // parsed. The return skips parsing the multi-link text.
      KovaroUrlEdit->setText(links.first());
      return;
    }
  }
  const bool recognised = ParseLink(KovaroUrlEdit->text());
  // The button follows the field. StartEntry's LockControls disables it again after its own
  // setText.
  DownloadBtn->setEnabled(recognised);
  if (!IsAudio) {
    FileTypeLabel->hide();
    return;
  }
  // Shows "AUDIO".
  FileTypeLabel->setText(tr("Typ pliku: %1").arg(QStringLiteral("audio").toUpper()));
  FileTypeLabel->adjustSize();
  FileTypeLabel->show();
}

bool TMainForm::KovaroUrlEditKeyPress(QKeyEvent* event) {
  // Spaces are swallowed, so none can enter the link by typing.
  if (event->text() == QLatin1String(" ")) return true;
  // Enter is consumed in both cases. Otherwise it would pass up to keyPressEvent, which clicks the
  // search button when its page is shown.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (DownloadBtn->isEnabled()) {
      DownloadBtn->click();
    } else if (!Busy_) {
      StatusBar1->showMessage(tr(NotALinkText));
    }
    return true;
  }
  return false;
}

void TMainForm::DownloadBtnClick() {
  // A second press cannot start a second run: the window locks itself before the run starts.
  if (Busy_) return;
  const QString link = KovaroUrlEdit->text();
  // A negative index sends the loop below to look for a waiting entry with the same link.
  int index = Queue_->Add(link, DownloadFolder(), true);
  if (index < 0) {
    const QVector<TDownloadQueue::TEntry>& entries = Queue_->Entries();
    for (index = 0; index < entries.size(); ++index) {
      if (entries[index].State == TDownloadQueue::qsWaiting && entries[index].Link == link) break;
    }
  }
  StartEntry(index, true);
}

void TMainForm::StartEntry(int index, bool fromField) {
  // A copy, taken through QVector::value, which gives a default entry for an index out of range.
  const TDownloadQueue::TEntry entry = Queue_->Entries().value(index);
  // The field now shows a run's link, so an outside link arriving later will not replace it.
  FieldFromOutside_ = false;
  // Any earlier run is destroyed before the new one is made.
  Run_.reset();
  // Set before setText so that KovaroUrlEditChange does not split the text into queue entries.
  Busy_ = true;
  if (KovaroUrlEdit->text() != entry.Link) KovaroUrlEdit->setText(entry.Link);
  LockControls();
  const TLinkParts parts = RecogniseLink(entry.Link.toStdString(), Settings_.ServiceDomain);
  // A figure of an earlier download must never stand beside this one's status.
  for (QLineEdit* readOut : {Edit2, Edit3, Edit6, Edit4}) {
    // Speed and remaining are written only once data flows, so without clearing they would keep
    // the last run's values.
    readOut->clear();
    readOut->setToolTip({});
  }
  // The entry becomes the queue's current one, which SetProgress and Finish use below.
  Queue_->Start(index);
  if (!parts.Recognised) {
    // A queued text that is no link of the service (a damaged list) fails by itself.
    QTimer::singleShot(0, this, [this] {
      RunFinished({TOutcomeKind::okInternalError, 0}, tr(NotALinkText));
    });
    return;
  }
  TRunInput input = RunInputFor(entry.Link.toStdString(), parts, Settings_);
  // A link restored from an earlier session goes where it was queued for, as the window's own
  // folder would be made at start.
  QDir().mkpath(entry.Folder);
  input.DownloadFolder = entry.Folder.toStdString();
  Run_ = std::make_unique<TDownloadRun>(std::move(input));
  // StatusBar1 is the context, so the connection ends with the status bar.
  connect(Run_.get(), &TDownloadRun::StatusChanged, StatusBar1,
          [this](const TRunStatus& status) { StatusBar1->showMessage(StatusText(status)); });
  // A final pull shows the full figures, and the title goes back to its base.
  connect(Run_.get(), &TDownloadRun::BodyCompleted, this, [this] {
    PullProgress();
    SetApplicationTitle(BaseTitle);
  });
  connect(Run_.get(), &TDownloadRun::Finished, this, [this](const TRunOutcome& outcome) {
    RunFinished(outcome, QString::fromStdString(OutcomeText(outcome)));
  });
  // Cleared so that the first begun snapshot of this run is always shown, even if it matches the
  // last run's figures.
  ShownProgress_.reset();
  ProgressTimer_->start();
  Run_->Start();
  CancelBtn->show();
  if (fromField) PageControl1->setCurrentWidget(Pobieranie);
  // A run started from the queue page leaves focus there unless the progress page is shown.
  if (fromField || PageControl1->currentWidget() == Pobieranie) CancelBtn->setFocus();
  ShowQueue();
}

void TMainForm::CancelBtnClick() {
  // The run reports back through Finished, which calls RunFinished.
  if (Busy_ && Run_) Run_->Cancel();
}

void TMainForm::PullProgress() {
  if (!Run_) return;
  const TProgressSnapshot progress = Run_->Snapshot();
  // With 50 ms ticks, an unchanged position and total cause no redraw.
  if (!progress.Begun || (ShownProgress_ && progress.Position == ShownProgress_->Position &&
                          progress.Total == ShownProgress_->Total)) {
    return;
  }
  ShownProgress_ = progress;
  ShowRunProgress(progress);
}

void TMainForm::ShowRunProgress(const TProgressSnapshot& progress) {
  const TProgressTexts texts = ProgressTextsOf(progress);
  ShowReadOut(Edit2, texts.Megabytes);
  ShowReadOut(Edit4, texts.Percent);
  // Range 0..0 turns the bar into a busy indicator. The taskbar, queue and title are left as they
  // are.
  if (!progress.SizeKnown()) {
    // Without an announced size the bar shows that something arrives, not how much is left.
    DownloadPB->setRange(0, 0);
    return;
  }
  // The bar counts in int: a size beyond its range is shown to scale.
  if (progress.Total <= INT_MAX) {
    DownloadPB->setRange(0, static_cast<int>(progress.Total));
    DownloadPB->setValue(static_cast<int>(progress.Position));
  } else {
    DownloadPB->setRange(0, INT_MAX);
    DownloadPB->setValue(
        static_cast<int>(static_cast<long double>(progress.Position) / progress.Total * INT_MAX));
  }
  // The size and percent are also stored on the current queue entry, which the queue page shows.
  ShowProgressOutside(progress.Position, progress.Total);
  Queue_->SetProgress(Queue_->Current(), progress.Total,
                      TitlePercent(progress.Position, progress.Total));
  if (ApplicationActive()) {
    SetApplicationTitle(BaseTitle);
  } else {
    // For example, "42% - KovaroDL". ShowTitle shows it only while the application is inactive.
    SetApplicationTitle(QStringLiteral("%1% - %2")
                            .arg(TitlePercent(progress.Position, progress.Total))
                            .arg(BaseTitle));
  }
}

void TMainForm::Timer1Timer() {
  if (!Run_) return;
  const TProgressSnapshot figures = Run_->Snapshot();
  // Before data arrives, or with no bytes in this try, the read-outs keep their values.
  if (!figures.Receiving || figures.TryBytes <= 0) return;
  // Pulled first, so the bar and all four read-outs show the same moment.
  PullProgress();
  ShowTimerFigures(figures);
}

void TMainForm::ShowTimerFigures(const TProgressSnapshot& figures) {
  const TTimerTexts texts = TimerTextsOf(figures);
  ShowReadOut(Edit3, texts.Speed);
  ShowReadOut(Edit6, texts.Remaining);
}

void TMainForm::RunFinished(const TRunOutcome& outcome, const QString& text) {
  // The last figures are pulled while Run_ still exists and before the timer stops.
  PullProgress();
  ProgressTimer_->stop();
  Busy_ = false;
  CancelBtn->hide();
  // A busy bar of a body without announced size comes to rest.
  if (DownloadPB->maximum() == 0) DownloadPB->setRange(0, 100);
  UnlockControls();
  // An empty text leaves the message already shown.
  if (!text.isEmpty()) StatusBar1->showMessage(text);
  // The outcome is recorded before waiting entries are cleared and before the next one is looked
  // up.
  Queue_->Finish(Queue_->Current(), outcome, text);
  const bool success = outcome.Kind == TOutcomeKind::okSuccess;
  ++BatchRan_;
  BatchDone_ += success;
  // A cancelled run counts as run but neither done nor failed. For example, with 3 runs, 2
  // successes and 1 cancel: done 2, failed 0.
  BatchFailed_ += !success && outcome.Kind != TOutcomeKind::okCancelled;
  // Reads and clears StopAll_ in one step, so a Shift+Esc stops only the present batch.
  if (std::exchange(StopAll_, false)) Queue_->ClearWaiting();
  if (Queue_->NextWaiting() >= 0) {
    // Not from inside the ending run's own signal: starting the next one destroys that run.
    ContinuePending_ = true;
    QTimer::singleShot(0, this, [this] {
      ContinuePending_ = false;
      StartQueue();
    });
    return;
  }
  // A batch of one run is reported with its file name. A longer batch gets a summary, shown only
  // while the application is inactive.
  if (BatchRan_ == 1) {
    ShowEndOutside(
        outcome.SavedAs.empty() ? RunFileName() : QString::fromStdString(outcome.SavedAs), text,
        success);
  } else {
    Desktop_->ClearProgress();
    if (!ApplicationActive())
      Desktop_->Notify(DesignedCaption, QueueSummary(BatchDone_, BatchFailed_));
  }
  // Reset so that the next batch counts from zero.
  BatchRan_ = BatchDone_ = BatchFailed_ = 0;
  // The next link can be pasted straight away.
  KovaroUrlEdit->setFocus();
  KovaroUrlEdit->selectAll();
  ShowQueue();
}

void TMainForm::Button1Click() {
  QString words = Edit1->text();
  if (OnlyDots(words)) {
    StatusBar1->showMessage(tr(DotWordsText));
    return;
  }
  // "foo bar" becomes "foo+bar", is shown in the field and gives ".../szukaj/audio/foo+bar/".
  words.replace(QLatin1Char(' '), QLatin1Char('+'));
  Edit1->setText(words);
  const QByteArray address = QByteArrayLiteral("http://www.") +
                             QByteArray::fromStdString(Settings_.ServiceDomain) +
                             QByteArrayLiteral("/szukaj/audio/") +
                             EncodePathSegment(words.toUtf8()) + QByteArrayLiteral("/");
  // fromEncoded takes the escaped bytes as written.
  OpenUrl(QUrl::fromEncoded(address));
  Edit1->clear();
}

void TMainForm::Image4Click() { OpenUrl(QUrl(QString::fromStdString(Settings_.HomePageUrl))); }

void TMainForm::BitBtn1Click() {
  // Made again in case the folder was removed since start.
  QDir::current().mkdir(DownloadFolderName);
  OpenUrl(QUrl::fromLocalFile(DownloadFolder()));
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
  // With the application active, or no percent set, the caption with its version is shown.
  const bool carryApplicationTitle = ApplicationTitle_ != BaseTitle && !ApplicationActive();
  setWindowTitle(carryApplicationTitle ? ApplicationTitle_ : Caption_);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == KovaroUrlEdit && event->type() == QEvent::KeyPress)
    return KovaroUrlEditKeyPress(static_cast<QKeyEvent*>(event));
  if (watched == QueueList && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    RemoveSelected();
    return true;
  }
  if (watched == Image4 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      Image4->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    Image4Click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // Esc does nothing more than the base behaviour while no run goes. Shift+Esc also clears the
  // waiting entries.
  if (event->key() == Qt::Key_Escape && Busy_) {
    if (event->modifiers() & Qt::ShiftModifier) {
      StopAll();
    } else {
      CancelBtnClick();
    }
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter on a focused push button clicks that button; only elsewhere does it reach the
    // window's default button, the search button, while its page is shown.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : Button1;
    // Button1 is invisible while another page is shown, so Enter then falls through to QWidget.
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
  // The taskbar progress is cleared in every case. A notification goes out only with a status text
  // and while the application is inactive.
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
  // From the run's own input while it exists, else from the field and the last recognised LinkKey.
  return QString::fromStdString(Run_ ? FileName(Run_->Input().LinkText, Run_->Input().LinkKey)
                                     : FileName(KovaroUrlEdit->text().toStdString(), LinkKey));
}

void TMainForm::AcceptLink(const QString& link) {
  if (!link.isEmpty()) {
    // With a run going, a next run pending, or a different outside link already waiting in the
    // field, the new link is queued. For example, two links arriving before Download is pressed:
    // the first fills the field and the second is queued.
    if (Busy_ || ContinuePending_ || (FieldFromOutside_ && KovaroUrlEdit->text() != link)) {
      Queue_->Add(link, DownloadFolder());
    } else {
      KovaroUrlEdit->setText(link);
      FieldFromOutside_ = true;
      PageControl1->setCurrentWidget(KovaroDL);
      KovaroUrlEdit->setFocus();
    }
  }
  // The window comes forward even for an empty link.
  BringToFront();
}

void TMainForm::BringToFront() {
  // The minimised flag is cleared, keeping the other state flags.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void TMainForm::showEvent(QShowEvent* event) {
  // Centred on the screen's available area on first show only; later shows keep where the user put
  // the window.
  if (!Centred_) {
    Centred_ = true;
    if (const QScreen* s = screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(s->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}
