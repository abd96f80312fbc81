#include "shell/window_layout.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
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

#include "transfer/progress_counter.h"
#include "transfer/transfer_stats.h"

using namespace kovaro;

namespace window_layout {

// The tabs end this far before the folder button that lies over the tab row's end.
constexpr int TabsGap = 8;

// A read-out longer than its field shows its leading digits, not its unit; the tip shows it whole.
void ShowReadOut(QLineEdit* edit, const std::string& text) {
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

// Five tabs must end before the folder button that lies over the tab row: each tab keeps its
// style's look with less room beside its caption. Built on the style the application uses (also
// one a desktop or QT_STYLE_OVERRIDE chose), so the tabs are measured as the window is drawn.
class TNarrowTabsStyle : public QProxyStyle {
 public:
  explicit TNarrowTabsStyle(const QString& base) : QProxyStyle(base) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    return metric == PM_TabBarTabHSpace ? std::max(0, value - 14) : value;
  }
};

// A picture that opens a page: it takes the focus and shows it as a link would.
class TLinkPicture : public QLabel {
 public:
  explicit TLinkPicture(QWidget* parent) : QLabel(parent) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(1, 1, -1, -1);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
  }
};

enum class TControlKind {
  ckPage,
  ckImage,
  // A picture that is a link: reached by Tab as well as by the pointer.
  ckLinkImage,
  ckLabel,
  // The program's name in its colours over the About picture, and the line under it.
  ckWordmark,
  ckInfoLine,
  ckEdit,
  // A read-only figure in a narrow face, still selectable so it can be copied.
  ckReadOut,
  ckButton,
  // Opens the download folder; its caption is the default folder's name, in every language.
  ckFolderButton,
  // The speed limit's list.
  ckSpeedLimit,
  ckProgressBar,
  ckStatusBar,
  ckQueueList,
  // A button of the row under the queue's list, as wide as its caption needs.
  ckQueueButton,
  // The row of options under the queue's buttons: for the downloads added from now on.
  ckOptionButton,
  // The download folder, read-only, shown whole in its tip; the button before it changes it.
  ckOptionPath,
  ckOptionCheck,
  // "Jednocześnie": how many downloads run together, in a row under the options.
  ckAtOnce,
  ckStatusLabel,
};

// One control of the window, as the layout gives it. Page: the objectName of its page; null:
// the window itself. Rectangle: its place, empty for none; a place without a size for a control
// sized to its text. Text: a page's tab, a button's caption, an edit's or the status bar's first
// text, an image's picture.
struct TControlRow {
  const char* Name;
  TControlKind Kind;
  const char* Page;
  QRect Rectangle;
  const char* Text;
};

using enum TControlKind;
const char Background[] = ":/kovarodl/background.png";

// In the order of creation, which is the order the controls lie on top of each other.
// clang-format off
const TControlRow ControlRows[] = {
    {"PageControl1",    ckPage,        nullptr,        {0, 0, 425, 97},    nullptr},
    {"KovaroDL",        ckPage,        "PageControl1", {},                 "KovaroDL"},
    {"Image1",          ckImage,       "KovaroDL",     {0, 0, 417, 105},   Background},
    {"FileTypeLabel",   ckLabel,       "KovaroDL",     {10, 39, 0, 0},     nullptr},
    {"DownloadBtn",     ckButton,      "KovaroDL",     {225, 35, 89, 21},  QT_TRANSLATE_NOOP("TMainForm", "&Pobierz")},
    {"KovaroUrlEdit",   ckEdit,        "KovaroDL",     {8, 9, 306, 21},    QT_TRANSLATE_NOOP("TMainForm", "Link")},
    {"SpeedLimitBox",   ckSpeedLimit,  "KovaroDL",     {322, 35, 89, 21},  nullptr},
    {"Pobieranie",      ckPage,        "PageControl1", {},                 QT_TRANSLATE_NOOP("TMainForm", "Pobieranie")},
    {"Image2",          ckImage,       "Pobieranie",   {0, 0, 417, 73},    Background},
    {"DownloadPB",      ckProgressBar, "Pobieranie",   {8, 40, 307, 17},   nullptr},
    {"Edit2",           ckReadOut,     "Pobieranie",   {8, 9, 120, 21},    nullptr},
    {"Edit3",           ckReadOut,     "Pobieranie",   {128, 9, 72, 21},   nullptr},
    {"Edit6",           ckReadOut,     "Pobieranie",   {200, 9, 59, 21},   nullptr},
    {"Edit4",           ckReadOut,     "Pobieranie",   {259, 9, 56, 21},   nullptr},
    {"PauseBtn",        ckButton,      "Pobieranie",   {225, 37, 89, 23},  PauseText},
    {"CancelBtn",       ckButton,      "Pobieranie",   {322, 37, 89, 23},  QT_TRANSLATE_NOOP("TMainForm", "&Anuluj")},
    {"Wyszukiwarka",    ckPage,        "PageControl1", {},                 QT_TRANSLATE_NOOP("TMainForm", "Wyszukiwarka")},
    {"Image3",          ckImage,       "Wyszukiwarka", {0, 0, 417, 73},    Background},
    {"Edit1",           ckEdit,        "Wyszukiwarka", {8, 24, 201, 21},   nullptr},
    {"Button1",         ckButton,      "Wyszukiwarka", {224, 24, 89, 21},  QT_TRANSLATE_NOOP("TMainForm", "&Szukaj")},
    {"Info",            ckPage,        "PageControl1", {},                 QT_TRANSLATE_NOOP("TMainForm", "Info")},
    {"Image4",          ckLinkImage,   "Info",         {0, 0, 417, 73},    ":/kovarodl/info.png"},
    {"InfoTitle",       ckWordmark,    "Image4",       {82, 11, 320, 32},  "KovaroDL"},
    {"InfoText",        ckInfoLine,    "Image4",       {83, 44, 330, 16},  QT_TRANSLATE_NOOP("TMainForm", "wersja %1 · kliknij, aby otworzyć stronę programu")},
    {"Kolejka",         ckPage,        "PageControl1", {},                 QT_TRANSLATE_NOOP("TMainForm", "Kolejka")},
    {"QueueList",       ckQueueList,   "Kolejka",      {},                 nullptr},
    {"QueueStartBtn",   ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "&Pobierz")},
    {"QueueRemoveBtn",  ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "&Usuń")},
    {"QueueRetryBtn",   ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "P&onów")},
    {"QueueClearBtn",   ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "&Wyczyść zakończone")},
    {"QueueStopBtn",    ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "&Anuluj wszystko")},
    {"ChangeFolderBtn", ckOptionButton, "Kolejka",     {},                 QT_TRANSLATE_NOOP("TMainForm", "Zmień &folder...")},
    {"FolderField",     ckOptionPath,  "Kolejka",      {},                 nullptr},
    {"AtOnceBox",       ckAtOnce,      "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "&Jednocześnie:")},
    {"ClipboardBox",    ckOptionCheck, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "Pobieraj linki ze &schowka")},
    {"StatusBar1",      ckStatusBar,   nullptr,        {0, 96, 425, 16},   QT_TRANSLATE_NOOP("TMainForm", "Wklej link do pliku i kliknij „Pobierz”.")},
    {"QueueCountLabel", ckStatusLabel, "StatusBar1",   {},                 nullptr},
    {"TotalSpeedLabel", ckStatusLabel, "StatusBar1",   {},                 nullptr},
    // Lies over the right-hand end of the tab row, so every page shows it.
    {"BitBtn1",         ckFolderButton, nullptr,       {324, 0, 89, 20},   nullptr},
};
// clang-format on

// The read-outs, left to right.
const char* const ReadOuts[] = {"Edit2", "Edit3", "Edit6", "Edit4"};

// The tips of the controls that have one.
const std::pair<const char*, const char*> ControlTips[] = {
    {"CancelBtn",
     QT_TRANSLATE_NOOP("TMainForm",
                       "Przerwij pobieranie i usuń plik częściowy (Esc); kolejka idzie dalej.\n"
                       "Shift+Esc zatrzymuje też kolejkę.")},
    {"PauseBtn",
     QT_TRANSLATE_NOOP(
         "TMainForm", "Wstrzymaj pobieranie i zachowaj plik częściowy; wznów je później (Ctrl+P)")},
    {"SpeedLimitBox",
     QT_TRANSLATE_NOOP("TMainForm", "Limit prędkości wszystkich pobierań razem, od zaraz")},
    {"AtOnceBox", QT_TRANSLATE_NOOP("TMainForm", "Ile plików pobierać naraz")},
    {"QueueStartBtn", QT_TRANSLATE_NOOP("TMainForm", "Pobierz czekające linki")},
    {"QueueRemoveBtn", QT_TRANSLATE_NOOP("TMainForm", "Usuń zaznaczony link z kolejki (Delete)")},
    {"QueueRetryBtn",
     QT_TRANSLATE_NOOP("TMainForm", "Pobierz jeszcze raz zaznaczony link, który się nie udał")},
    {"QueueClearBtn", QT_TRANSLATE_NOOP("TMainForm", "Usuń z listy pobrane, nieudane i anulowane")},
    {"QueueStopBtn",
     QT_TRANSLATE_NOOP("TMainForm",
                       "Przerwij wszystkie pobierania i opróżnij kolejkę (Shift+Esc)")},
    {"ChangeFolderBtn",
     QT_TRANSLATE_NOOP("TMainForm", "Wybierz folder, do którego trafią następne pobrania")},
    {"ClipboardBox",
     QT_TRANSLATE_NOOP(
         "TMainForm",
         "Link do pliku skopiowany w innym programie trafia do kolejki, każdy tylko raz")},
};

// Controls the pointer turns into a hand over.
const char* const PointingControls[] = {"DownloadBtn", "PauseBtn", "CancelBtn", "Button1",
                                        "Image4"};

// The order Tab walks the controls in.
// From the link field Tab goes to "Pobierz", the button the link is for.
const char* const TabOrder[] = {"KovaroUrlEdit", "DownloadBtn", "SpeedLimitBox", "Edit2",
                                "Edit4",         "Edit3",       "Edit6",         "Edit1",
                                "Button1",       "Image4",      "BitBtn1",       "QueueList"};

QString FolderButtonCaption() {
  QString caption = DownloadFolderName;
  // Alt+B: the letters before it are taken by the pages' own buttons.
  const qsizetype key = caption.indexOf(QLatin1Char('b'), 0, Qt::CaseInsensitive);
  if (key >= 0) caption.insert(key, QLatin1Char('&'));
  return caption;
}

QString TranslatedText(const char* text) {
  return text == nullptr ? QString() : QCoreApplication::translate("TMainForm", text);
}

// "Bez limitu", "256 KB/s", "1 MB/s": a limit in the units of the speed read-out.
QString SpeedLimitText(std::int64_t limit) {
  if (limit <= 0) return TranslatedText(QT_TRANSLATE_NOOP("TMainForm", "Bez limitu"));
  return limit % 1000000 == 0 ? QStringLiteral("%1 MB/s").arg(limit / 1000000)
                              : QStringLiteral("%1 KB/s").arg((limit + 500) / 1000);
}

QRect DesignedRectangle(const char* name) {
  for (const TControlRow& row : ControlRows) {
    if (qstrcmp(row.Name, name) == 0) return row.Rectangle;
  }
  return {};
}

// The size a control needs for its text in its font: the text, what the style keeps around it
// (a button's bevel, an edit's frame and inner margins, a list's frame and arrow, a label's
// frame). Empty for a control without a text of its own. A button or an edit is measured with
// caption when one is given.
QSize TextNeed(const QWidget* control, const QString& caption = {}) {
  const QFontMetrics metrics = control->fontMetrics();
  const QStyle* style = control->style();
  QRect room;
  QString text;
  QSize air;
  if (const auto* button = qobject_cast<const QPushButton*>(control)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = caption.isEmpty() ? button->text() : caption;
    room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    text = option.text;
    // A caption keeps a little air from the bevel.
    air += QSize(8, 0);
  } else if (const auto* list = qobject_cast<const QComboBox*>(control)) {
    QStyleOptionComboBox option;
    option.initFrom(list);
    room = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
    // The longest of the choices.
    for (int i = 0; i < list->count(); ++i) {
      if (metrics.horizontalAdvance(list->itemText(i)) > metrics.horizontalAdvance(text))
        text = list->itemText(i);
    }
    air += QSize(4, 0);
  } else if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    room = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    text = caption.isEmpty() ? edit->placeholderText() : caption;
    // A line edit keeps 2 pixels beside its text; its line is centred in what the frame leaves.
    air += QSize(4, 0);
  } else if (const auto* label = qobject_cast<const QLabel*>(control)) {
    return label->text().isEmpty() ? QSize() : label->sizeHint();
  } else if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
    return box->sizeHint();
  } else {
    return {};
  }
  // A caption's "&" marks its Alt key and takes no room.
  return QSize(metrics.size(Qt::TextShowMnemonic, text).width(), metrics.height()) +
         control->size() - room.size() + air;
}

// The width each read-out needs for its longest text, in the language and decimal sign in use:
// the megabytes of a file near 100 GB, a speed near 1 GB/s, a day of time left, a percentage.
std::vector<int> ReadOutNeeds(const QWidget& window) {
  constexpr std::int64_t largest = 102399999999;
  const QString point = QLocale::system().decimalPoint();
  const QString longest[] = {
      QString::fromStdString(
          ProgressTextsOf({.Begun = true, .Position = largest, .Total = largest}).Megabytes),
      QStringLiteral("999999") + point + QStringLiteral("9999 KB/s"),
      QStringLiteral("99999") + point + QStringLiteral("9999 s"),
      QStringLiteral("100") + point + QStringLiteral("0000 %")};
  std::vector<int> needs;
  for (std::size_t i = 0; i < std::size(ReadOuts); ++i)
    needs.push_back(
        TextNeed(window.findChild<QWidget*>(QLatin1String(ReadOuts[i])), longest[i]).width());
  return needs;
}

// The read-outs' row ends where the cancel button under it ends.
int ReadOutsRight() {
  const QRect cancel = DesignedRectangle("CancelBtn");
  return cancel.x() + cancel.width();
}

// The designed layout stretched across and down, edge by edge, so that neighbours stay neighbours.
QRect Stretched(const QRect& designed, const QSizeF& stretch) {
  const int left = qRound(designed.x() * stretch.width());
  const int top = qRound(designed.y() * stretch.height());
  const int right = qRound((designed.x() + designed.width()) * stretch.width());
  const int bottom = qRound((designed.y() + designed.height()) * stretch.height());
  return {left, top, right - left, bottom - top};
}

// How far the designed layout must stretch, across and down, for every caption, hint and label
// to fit in the font and the style in use; 1 where the designed sizes hold, as they do in the
// designed face.
QSizeF StretchFor(const QWidget& window) {
  double across = 1.0;
  double down = 1.0;
  // A pixel more than the need where the layout stretches, as its edges are rounded.
  const auto atLeast = [](double& factor, int need, int designed) {
    if (need > designed) factor = std::max(factor, (need + 1.0) / designed);
  };
  for (const TControlRow& row : ControlRows) {
    if (row.Rectangle.size().isEmpty()) continue;
    const QSize need = TextNeed(window.findChild<QWidget*>(QLatin1String(row.Name)));
    if (need.isEmpty()) continue;
    atLeast(across, need.width(), row.Rectangle.width());
    atLeast(down, need.height(), row.Rectangle.height());
  }
  // The pause button reads "Wznów" while paused.
  const QSize resume =
      TextNeed(window.findChild<QWidget*>(QStringLiteral("PauseBtn")), TranslatedText(ResumeText));
  atLeast(across, resume.width(), DesignedRectangle("PauseBtn").width());
  const auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  const QSize tabs = pages->tabBar()->sizeHint();
  const QRect pagesRect = DesignedRectangle("PageControl1");
  atLeast(across, tabs.width() + TabsGap, DesignedRectangle("BitBtn1").x());
  // The tab row and the page's frame take their part of the page control; under them the
  // controls of a page, which reach down to the progress page's cancel button.
  const QRect lowest = DesignedRectangle("CancelBtn");
  atLeast(down, tabs.height() + 6, pagesRect.height() - lowest.y() - lowest.height());
  atLeast(down, window.fontMetrics().height() + 2, DesignedRectangle("StatusBar1").height());
  // The read-outs side by side, each as wide as its longest text.
  const std::vector<int> readOuts = ReadOutNeeds(window);
  atLeast(across, std::accumulate(readOuts.begin(), readOuts.end(), 0),
          ReadOutsRight() - DesignedRectangle("Edit2").x());
  // The queue's row of buttons side by side.
  const QWidget* queue = window.findChild<QWidget*>(QStringLiteral("Kolejka"));
  atLeast(across, queue->layout()->minimumSize().width() + 8, pagesRect.width());
  return {across, down};
}

// Each control of the table at its place in the stretched layout; the pictures stretch with it.
void PlaceControls(QWidget& window, const QSizeF& stretch) {
  const bool stretched = stretch != QSizeF(1.0, 1.0);
  for (const TControlRow& row : ControlRows) {
    if (row.Rectangle == QRect()) continue;
    auto* control = window.findChild<QWidget*>(QLatin1String(row.Name));
    const QRect place = Stretched(row.Rectangle, stretch);
    if (row.Rectangle.size().isEmpty()) {
      control->move(place.topLeft());
    } else {
      control->setGeometry(place);
    }
    auto* picture = qobject_cast<QLabel*>(control);
    if (!stretched || picture == nullptr) continue;
    if (row.Kind == ckImage || row.Kind == ckLinkImage) {
      const QPixmap designed = picture->pixmap();
      picture->setPixmap(designed.scaled(Stretched({{}, designed.size()}, stretch).size(),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else if (row.Kind == ckWordmark) {
      QFont font = picture->font();
      font.setPixelSize(qRound(font.pixelSize() * std::min(stretch.width(), stretch.height())));
      picture->setFont(font);
    }
  }
}

// The read-outs side by side from the first one's place, each at least as wide as its place in
// the stretched layout and as its longest text needs; what would pass the row's end is taken back
// from the room beyond the needs, last field first.
void PlaceReadOuts(QWidget& window, const QSizeF& stretch) {
  const std::vector<int> needs = ReadOutNeeds(window);
  std::vector<QRect> places;
  int excess = -qRound(ReadOutsRight() * stretch.width());
  for (std::size_t i = 0; i < needs.size(); ++i) {
    QRect place = Stretched(DesignedRectangle(ReadOuts[i]), stretch);
    place.setWidth(std::max(place.width(), needs[i]));
    if (i > 0) place.moveLeft(places.back().x() + places.back().width());
    places.push_back(place);
  }
  excess += places.back().x() + places.back().width();
  for (std::size_t i = needs.size(); i-- > 0 && excess > 0;) {
    const int taken = std::min(excess, places[i].width() - needs[i]);
    places[i].setWidth(places[i].width() - taken);
    excess -= taken;
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0) places[i].moveLeft(places[i - 1].x() + places[i - 1].width());
    window.findChild<QWidget*>(QLatin1String(ReadOuts[i]))->setGeometry(places[i]);
  }
}

// The window is drawn in DejaVu Sans 11 px, the face its layout was made for, only while nobody
// chose a font: the application's font is then the one that Qt's generic X11 and offscreen
// platforms name for a desktop that names none, "Sans Serif" 9 pt. A font that the desktop's
// platform theme gives (a Qt or GTK settings tool, the KDE or GNOME settings) or that the program
// is given through QApplication::setFont is the window's own, and the layout stretches to fit it.
// (One who picks exactly "Sans Serif" 9 pt gets the designed face, much the same letters.)
bool FontChosen() { return QApplication::font() != QFont(QStringLiteral("Sans Serif"), 9); }

// Makes the controls of the table (PlaceControls places them); the queue page's controls are
// laid out in a column with a row of buttons under the list.
class TControlMaker {
 public:
  explicit TControlMaker(QWidget* window) : Window_(window), ReadOutFont_(window->font()) {
    // The read-outs keep their narrow fields, so their figures need a narrow face to fit.
    ReadOutFont_.setFamilies({QStringLiteral("Nimbus Sans Narrow"),
                              QStringLiteral("DejaVu Sans Condensed"),
                              QStringLiteral("DejaVu Sans")});
  }

  void Make(const TControlRow& row) {
    QWidget* parent = row.Page == nullptr ? Window_ : Find(row.Page);
    QWidget* control = MakeOfKind(row, parent);
    control->setObjectName(QLatin1String(row.Name));
    Made_.insert(QLatin1String(row.Name), control);
  }

  void Finish() { Buttons_->addStretch(); }

 private:
  QWidget* Find(const char* name) const { return Made_.value(QLatin1String(name)); }

  QWidget* MakeOfKind(const TControlRow& row, QWidget* parent) {
    const QString text = TranslatedText(row.Text);
    switch (row.Kind) {
      case ckPage:
        return MakePage(row, parent, text);
      case ckImage:
      case ckLinkImage:
        return MakeImage(row, parent);
      case ckLabel:
        return new QLabel(parent);
      case ckWordmark:
        return MakeWordmark(parent, text);
      case ckInfoLine:
        return MakePictureWords(parent, text.arg(VersionText), QColor(0x4a, 0x5d, 0x78));
      case ckEdit: {
        // The table's text is a hint: a paste or typing must never join it.
        auto* edit = new QLineEdit(parent);
        edit->setPlaceholderText(text);
        return edit;
      }
      case ckReadOut:
        return MakeReadOut(parent);
      case ckButton:
        return new QPushButton(text, parent);
      case ckFolderButton:
        return new QPushButton(FolderButtonCaption(), parent);
      case ckSpeedLimit:
        return MakeSpeedLimit(parent);
      case ckProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        bar->setValue(0);
        return bar;
      }
      case ckStatusBar:
        return MakeStatusBar(parent, text);
      case ckQueueList:
        return MakeQueueList(parent);
      case ckQueueButton:
        return MakeQueueButton(parent, text);
      case ckOptionButton:
      case ckOptionPath:
      case ckOptionCheck:
        return MakeOption(row.Kind, parent, text);
      case ckAtOnce:
        return MakeAtOnce(parent, text);
      case ckStatusLabel: {
        auto* label = new QLabel(parent);
        // The status bar cuts its text just before the label: two spaces keep them apart.
        label->setContentsMargins(2 * label->fontMetrics().horizontalAdvance(QLatin1Char(' ')), 0,
                                  0, 0);
        static_cast<QStatusBar*>(parent)->addPermanentWidget(label);
        label->hide();
        return label;
      }
    }
    return nullptr;
  }

  static QLabel* MakeImage(const TControlRow& row, QWidget* parent) {
    auto* image = row.Kind == ckLinkImage ? new TLinkPicture(parent) : new QLabel(parent);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(QPixmap(QString::fromUtf8(row.Text)));
    return image;
  }

  QWidget* MakePage(const TControlRow& row, QWidget* parent, const QString& tab) {
    if (row.Page == nullptr) {
      auto* pages = new QTabWidget(parent);
      pages->setUsesScrollButtons(false);
      pages->setElideMode(Qt::ElideNone);
      auto* tabsStyle = new TNarrowTabsStyle(QApplication::style()->name());
      tabsStyle->setParent(parent);
      pages->tabBar()->setStyle(tabsStyle);
      return pages;
    }
    auto* page = new QWidget;
    static_cast<QTabWidget*>(parent)->addTab(page, tab);
    return page;
  }

  // The About picture's words keep the picture's colours whatever the palette, as they lie on its
  // light panel; the pointer goes through them to the picture, which opens the home page.
  static QLabel* MakePictureWords(QWidget* parent, const QString& text, const QColor& color) {
    auto* label = new QLabel(text, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
  }

  // The program's name in its own face: "Kovaro" in blue, "DL" in orange.
  static QLabel* MakeWordmark(QWidget* parent, const QString& name) {
    QLabel* label = MakePictureWords(parent,
                                     QStringLiteral("%1<span style=\"color:#ff8a1f\">%2</span>")
                                         .arg(name.chopped(2), name.right(2)),
                                     QColor(0x17, 0x3f, 0x7a));
    label->setTextFormat(Qt::RichText);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(27);
    label->setFont(font);
    return label;
  }

  static QWidget* MakeSpeedLimit(QWidget* parent) {
    auto* list = new QComboBox(parent);
    for (const std::int64_t limit : SpeedLimits)
      list->addItem(SpeedLimitText(limit), QVariant::fromValue<qlonglong>(limit));
    return list;
  }

  QWidget* MakeReadOut(QWidget* parent) const {
    auto* readOut = new QLineEdit(parent);
    readOut->setFont(ReadOutFont_);
    readOut->setTextMargins(0, 0, 0, 0);
    readOut->setReadOnly(true);
    return readOut;
  }

  static QWidget* MakeStatusBar(QWidget* parent, const QString& text) {
    auto* bar = new QStatusBar(parent);
    bar->setSizeGripEnabled(false);
    bar->showMessage(text);
    return bar;
  }

  QWidget* MakeQueueList(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    auto* list = new QTreeWidget(page);
    list->setColumnCount(3);
    list->setHeaderLabels({TranslatedText(QT_TRANSLATE_NOOP("TMainForm", "Tytuł")),
                           TranslatedText(QT_TRANSLATE_NOOP("TMainForm", "Stan")),
                           TranslatedText(QT_TRANSLATE_NOOP("TMainForm", "Rozmiar"))});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    list->setColumnWidth(1, 215);
    column->addWidget(list);
    Buttons_ = new QHBoxLayout;
    Buttons_->setSpacing(3);
    column->addLayout(Buttons_);
    Options_ = new QHBoxLayout;
    Options_->setSpacing(6);
    column->addLayout(Options_);
    return list;
  }

  QWidget* MakeOption(TControlKind kind, QWidget* page, const QString& text) {
    QWidget* option = nullptr;
    if (kind == ckOptionButton) {
      auto* button = new QPushButton(text, page);
      button->setCursor(Qt::PointingHandCursor);
      button->setFixedWidth(TextNeed(button).width() + 3);
      option = button;
    } else if (kind == ckOptionPath) {
      auto* field = new QLineEdit(page);
      field->setReadOnly(true);
      option = field;
    } else {
      option = new QCheckBox(text, page);
    }
    Options_->addWidget(option, kind == ckOptionPath ? 1 : 0);
    return option;
  }

  QWidget* MakeQueueButton(QWidget* page, const QString& caption) {
    auto* button = new QPushButton(caption, page);
    button->setCursor(Qt::PointingHandCursor);
    // As wide as the caption needs in the window's font: five buttons share the window's width.
    button->setFixedWidth(TextNeed(button).width() + 3);
    Buttons_->addWidget(button);
    return button;
  }

  QWidget* MakeAtOnce(QWidget* page, const QString& caption) {
    auto* label = new QLabel(caption, page);
    auto* list = new QComboBox(page);
    for (int count = 1; count <= MostAtOnce; ++count) list->addItem(QString::number(count), count);
    label->setBuddy(list);
    // A row of its own under the options, which take the whole width.
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    row->addStretch();
    row->addWidget(label);
    row->addWidget(list);
    static_cast<QVBoxLayout*>(page->layout())->addLayout(row);
    return list;
  }

  QWidget* Window_;
  QFont ReadOutFont_;
  QHash<QString, QWidget*> Made_;
  QHBoxLayout* Buttons_ = nullptr;
  QHBoxLayout* Options_ = nullptr;
};

QSizeF MakeWindowControls(QWidget& window) {
  if (!FontChosen()) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    window.setFont(font);
  }
  TControlMaker maker(&window);
  for (const TControlRow& row : ControlRows) maker.Make(row);
  maker.Finish();
  const QSizeF stretch = StretchFor(window);
  PlaceControls(window, stretch);
  PlaceReadOuts(window, stretch);
  for (const auto& [name, tip] : ControlTips)
    window.findChild<QWidget*>(QLatin1String(name))->setToolTip(TranslatedText(tip));
  for (const char* name : PointingControls)
    window.findChild<QWidget*>(QLatin1String(name))->setCursor(Qt::PointingHandCursor);
  for (std::size_t i = 1; i < std::size(TabOrder); ++i)
    QWidget::setTabOrder(window.findChild<QWidget*>(QLatin1String(TabOrder[i - 1])),
                         window.findChild<QWidget*>(QLatin1String(TabOrder[i])));
  return stretch;
}

}  // namespace window_layout
