#include "shell/main_window.h"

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
#include "shell/outside_link.h"
#include "shell/settings_config.h"
#include "transfer/link_recognition.h"
#include "transfer/transfer_stats.h"

using namespace kovaro;

namespace {

const QString DesignedCaption = QStringLiteral("KovaroDL");
const QString VersionText = QString::fromUtf8(kovaro::config::Version);
const QString DownloadFolderName = QString::fromUtf8(kovaro::config::DownloadFolderName);
// Translated where shown: the translator is installed after these are made.
const char DotWordsText[] =
    QT_TRANSLATE_NOOP("TMainForm", "Wpisz słowa do wyszukania: same kropki niczego nie znajdą.");
// The two captions of the pause button: it pauses a running download and resumes a paused one.
const char PauseText[] = QT_TRANSLATE_NOOP("TMainForm", "Wstrzymaj");
const char ResumeText[] = QT_TRANSLATE_NOOP("TMainForm", "Wznów");
// The speed limits offered, in bytes a second in the units of the speed read-out (a KB is 1000
// bytes there); 0: none.
constexpr std::int64_t SpeedLimits[] = {0, 256000, 512000, 1000000, 2000000, 5000000, 10000000};
// The speed limit's key in the settings file.
const QString SpeedLimitKey = QStringLiteral("Download/SpeedLimit");
// What the page "Kolejka" adds to the window's height; the rest of the window's size is that of
// the page control and the status bar in the table.
constexpr int QueueExtraHeight = 168;
// The tabs end this far before the folder button that lies over the tab row's end.
constexpr int TabsGap = 8;

// "." and ".." would leave their path segment (URL handling turns even %2E%2E back into a
// dot segment), and no search is made of dots alone.
bool OnlyDots(const QString& words) {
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
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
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
  // The speed limit's list.
  ckSpeedLimit,
  ckProgressBar,
  ckStatusBar,
  ckQueueList,
  // A button of the row under the queue's list, as wide as its caption needs.
  ckQueueButton,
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
    {"DownloadBtn",     ckButton,      "KovaroDL",     {225, 35, 89, 21},  QT_TRANSLATE_NOOP("TMainForm", "Pobierz")},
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
    {"CancelBtn",       ckButton,      "Pobieranie",   {322, 37, 89, 23},  QT_TRANSLATE_NOOP("TMainForm", "Anuluj")},
    {"Wyszukiwarka",    ckPage,        "PageControl1", {},                 QT_TRANSLATE_NOOP("TMainForm", "Wyszukiwarka")},
    {"Image3",          ckImage,       "Wyszukiwarka", {0, 0, 417, 73},    Background},
    {"Edit1",           ckEdit,        "Wyszukiwarka", {8, 24, 201, 21},   nullptr},
    {"Button1",         ckButton,      "Wyszukiwarka", {224, 24, 89, 21},  QT_TRANSLATE_NOOP("TMainForm", "Szukaj")},
    {"Info",            ckPage,        "PageControl1", {},                 QT_TRANSLATE_NOOP("TMainForm", "Info")},
    {"Image4",          ckLinkImage,   "Info",         {0, 0, 417, 73},    ":/kovarodl/info.png"},
    {"InfoTitle",       ckWordmark,    "Image4",       {82, 11, 320, 32},  "KovaroDL"},
    {"InfoText",        ckInfoLine,    "Image4",       {83, 44, 330, 16},  QT_TRANSLATE_NOOP("TMainForm", "wersja %1 · kliknij, aby otworzyć stronę programu")},
    {"Kolejka",         ckPage,        "PageControl1", {},                 QT_TRANSLATE_NOOP("TMainForm", "Kolejka")},
    {"QueueList",       ckQueueList,   "Kolejka",      {},                 nullptr},
    {"QueueStartBtn",   ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "Pobierz")},
    {"QueueRemoveBtn",  ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "Usuń")},
    {"QueueRetryBtn",   ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "Ponów")},
    {"QueueClearBtn",   ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "Wyczyść zakończone")},
    {"QueueStopBtn",    ckQueueButton, "Kolejka",      {},                 QT_TRANSLATE_NOOP("TMainForm", "Anuluj wszystko")},
    {"StatusBar1",      ckStatusBar,   nullptr,        {0, 96, 425, 16},   QT_TRANSLATE_NOOP("TMainForm", "Wklej link do pliku i kliknij „Pobierz”.")},
    {"QueueCountLabel", ckStatusLabel, "StatusBar1",   {},                 nullptr},
    // Lies over the right-hand end of the tab row, so every page shows it.
    {"BitBtn1",         ckButton,      nullptr,        {324, 0, 89, 20},   kovaro::config::DownloadFolderName},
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
    {"SpeedLimitBox", QT_TRANSLATE_NOOP("TMainForm",
                                        "Limit prędkości pobierania (od następnego pobrania lub "
                                        "wznowienia)")},
    {"QueueStartBtn", QT_TRANSLATE_NOOP("TMainForm", "Pobierz czekające linki po kolei")},
    {"QueueRemoveBtn", QT_TRANSLATE_NOOP("TMainForm", "Usuń zaznaczony link z kolejki (Delete)")},
    {"QueueRetryBtn",
     QT_TRANSLATE_NOOP("TMainForm", "Pobierz jeszcze raz zaznaczony link, który się nie udał")},
    {"QueueClearBtn", QT_TRANSLATE_NOOP("TMainForm", "Usuń z listy pobrane, nieudane i anulowane")},
    {"QueueStopBtn",
     QT_TRANSLATE_NOOP("TMainForm", "Przerwij pobieranie i opróżnij kolejkę (Shift+Esc)")},
};

// Controls the pointer turns into a hand over.
const char* const PointingControls[] = {"DownloadBtn", "PauseBtn", "CancelBtn", "Button1",
                                        "Image4"};

// The order Tab walks the controls in.
const char* const TabOrder[] = {"DownloadBtn", "KovaroUrlEdit", "SpeedLimitBox", "Edit2",
                                "Edit4",       "Edit3",         "Edit6",         "Edit1",
                                "Button1",     "Image4",        "BitBtn1",       "QueueList"};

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
  } else {
    return {};
  }
  return QSize(metrics.horizontalAdvance(text), metrics.height()) + control->size() - room.size() +
         air;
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
      case ckLinkImage: {
        auto* image = row.Kind == ckLinkImage ? new TLinkPicture(parent) : new QLabel(parent);
        image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        image->setPixmap(QPixmap(QString::fromUtf8(row.Text)));
        return image;
      }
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
      case ckSpeedLimit: {
        auto* list = new QComboBox(parent);
        for (const std::int64_t limit : SpeedLimits)
          list->addItem(SpeedLimitText(limit), QVariant::fromValue<qlonglong>(limit));
        return list;
      }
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
    return list;
  }

  QWidget* MakeQueueButton(QWidget* page, const QString& caption) {
    auto* button = new QPushButton(caption, page);
    button->setCursor(Qt::PointingHandCursor);
    // As wide as the caption needs in the window's font: five buttons share the window's width.
    button->setFixedWidth(TextNeed(button).width() + 3);
    Buttons_->addWidget(button);
    return button;
  }

  QWidget* Window_;
  QFont ReadOutFont_;
  QHash<QString, QWidget*> Made_;
  QHBoxLayout* Buttons_ = nullptr;
};

}  // namespace

static void InitResources() { Q_INIT_RESOURCE(kovarodl); }

TMainForm::TMainForm(TSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      ApplicationActive(
          [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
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
  delete std::exchange(Runner_, nullptr);
}

void TMainForm::CreateControls() {
  if (!FontChosen()) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    setFont(font);
  }
  TControlMaker maker(this);
  for (const TControlRow& row : ControlRows) maker.Make(row);
  maker.Finish();
  Stretch_ = StretchFor(*this);
  PlaceControls(*this, Stretch_);
  PlaceReadOuts(*this, Stretch_);
  for (const auto& [name, tip] : ControlTips)
    findChild<QWidget*>(QLatin1String(name))->setToolTip(TranslatedText(tip));
  for (const char* name : PointingControls)
    findChild<QWidget*>(QLatin1String(name))->setCursor(Qt::PointingHandCursor);
  for (std::size_t i = 1; i < std::size(TabOrder); ++i)
    setTabOrder(findChild<QWidget*>(QLatin1String(TabOrder[i - 1])),
                findChild<QWidget*>(QLatin1String(TabOrder[i])));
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
  find(QueueList, "QueueList");
  find(QueueStartButton, "QueueStartBtn");
  find(QueueRemoveButton, "QueueRemoveBtn");
  find(QueueRetryButton, "QueueRetryBtn");
  find(QueueClearButton, "QueueClearBtn");
  find(QueueStopButton, "QueueStopBtn");
  find(QueueCountLabel, "QueueCountLabel");
}

void TMainForm::ConnectControls() {
  LinkField->installEventFilter(this);
  HomePageImage->installEventFilter(this);
  QueueList->installEventFilter(this);
  connect(DownloadButton, &QPushButton::clicked, this, &TMainForm::StartDownload);
  connect(PauseButton, &QPushButton::clicked, this, &TMainForm::PauseOrResume);
  connect(CancelButton, &QPushButton::clicked, this, &TMainForm::CancelDownload);
  connect(SpeedLimitBox, &QComboBox::currentIndexChanged, this, &TMainForm::ChooseSpeedLimit);
  connect(LinkField, &QLineEdit::textChanged, this, &TMainForm::RecogniseLinkField);
  connect(SearchButton, &QPushButton::clicked, this, &TMainForm::Search);
  connect(FolderButton, &QPushButton::clicked, this, &TMainForm::OpenDownloadFolder);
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
  connect(Queue_, &TDownloadQueue::Changed, this, &TMainForm::ShowQueue);
  connect(Queue_, &TDownloadQueue::SaveFailed, StatusBar, [this](const QString& reason) {
    StatusBar->showMessage(tr("Nie można zapisać kolejki: %1.").arg(reason));
  });
  connect(Runner_, &TQueueRunner::RunStarting, this, &TMainForm::ShowRunStarting);
  connect(Runner_, &TQueueRunner::StatusChanged, StatusBar,
          [this](const QString& text) { StatusBar->showMessage(text); });
  connect(Runner_, &TQueueRunner::BodyCompleted, this, [this] {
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
  ShowSpeedLimit();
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
  item->setText(0, parts.Recognised
                       ? QString::fromStdString(FileTitle(link.toStdString(), parts.LinkKey))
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

void TMainForm::StopAll() {
  const std::uint64_t id = Runner_->ActiveId();
  if (DiscardConfirmed()) Runner_->StopAll(id);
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
  IsAudio_ = false;
  const TLinkParts parts = RecogniseLink(text.toStdString(), Settings_.ServiceDomain);
  if (!parts.Recognised) return false;
  LinkKey_ = parts.LinkKey;
  LinkBaseUrl_ = parts.LinkBaseUrl;
  IsAudio_ = parts.IsAudio;
  return true;
}

void TMainForm::RecogniseLinkField() {
  // The link from outside leaves the field: it is no longer offered.
  if (LinkField->text() != Queue_->Offered()) Queue_->SetOffered({});
  // A text with several links (a paste, a drop): the first stays in the field, the rest wait.
  // The first is offered as a link from outside is, so that a start of the others queues it.
  if (!Busy()) {
    const QStringList links = LinksInText(LinkField->text(), Settings_.ServiceDomain);
    if (links.size() > 1) {
      for (const QString& link : links.mid(1)) Queue_->Add(link, DownloadFolder());
      LinkField->setText(links.first());
      Queue_->SetOffered(links.first(), DownloadFolder());
      FieldFromOutside_ = true;
      return;
    }
  }
  const bool recognised = ParseLink(LinkField->text());
  DownloadButton->setEnabled(recognised);
  if (!IsAudio_) {
    FileTypeLabel->hide();
    return;
  }
  FileTypeLabel->setText(tr("Typ pliku: %1").arg(QStringLiteral("audio").toUpper()));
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

void TMainForm::StartDownload() {
  // A second press cannot start a second run: the window locks itself before the run starts.
  if (Busy()) return;
  const QString link = LinkField->text();
  // A paused link goes on where it stopped, as that entry.
  const QVector<TDownloadQueue::TEntry>& entries = Queue_->Entries();
  int index = static_cast<int>(std::find_if(entries.begin(), entries.end(),
                                            [&link](const auto& entry) {
                                              return entry.State == TDownloadQueue::qsPaused &&
                                                     entry.Link == link;
                                            }) -
                               entries.begin());
  if (index == entries.size()) index = Queue_->Add(link, DownloadFolder(), true);
  if (index < 0) {
    for (index = 0; index < entries.size(); ++index) {
      if (entries[index].State == TDownloadQueue::qsWaiting && entries[index].Link == link) break;
    }
  }
  Runner_->Start(index);
  if (!Busy()) return;
  Pages->setCurrentWidget(ProgressPage);
  CancelButton->setFocus();
}

void TMainForm::ShowRunStarting(const QString& link) {
  // A link from outside that waited in the field for the user waits in the queue instead.
  if (!Queue_->Offered().isEmpty() && Queue_->Offered() != link)
    Queue_->Add(Queue_->Offered(), DownloadFolder());
  Queue_->SetOffered({});
  FieldFromOutside_ = false;
  if (LinkField->text() != link) LinkField->setText(link);
  LockControls();
  // A resumed file keeps its figures until more of it arrives; a figure of another download must
  // never stand beside this one's status.
  const bool resumed = !PausedLink_.isEmpty() && PausedLink_ == link;
  PausedLink_.clear();
  if (!resumed) {
    for (QLineEdit* readOut : {MegabytesField, SpeedField, RemainingField, PercentField}) {
      readOut->clear();
      readOut->setToolTip({});
    }
    ShownProgress_.reset();
    ProgressBar->setValue(ProgressBar->minimum());
  }
  ProgressTimer->start();
  PauseButton->setText(tr(PauseText));
  ShowStopButtons(true);
  // A resume from the keyboard leaves the focus on the button, never on "Anuluj" by surprise.
  if (Pages->currentWidget() == ProgressPage && focusWidget() != PauseButton)
    CancelButton->setFocus();
}

void TMainForm::ShowStopButtons(bool shown) {
  PauseButton->setVisible(shown);
  CancelButton->setVisible(shown);
  // The bar gives the pause button its room while the button shows, and takes it back after.
  QRect bar = DesignedRectangle("DownloadPB");
  if (shown) bar.setRight(DesignedRectangle("PauseBtn").left() - 8);
  ProgressBar->setGeometry(Stretched(bar, Stretch_));
}

void TMainForm::PauseOrResume() {
  if (Busy()) {
    Runner_->Pause(Runner_->ActiveId());
  } else {
    Runner_->Resume();
  }
}

void TMainForm::CancelDownload() {
  // The question names this entry: should it end meanwhile, the answer stops no other one.
  const std::uint64_t id = Runner_->ActiveId();
  if (id != 0 && DiscardConfirmed()) Runner_->Cancel(id);
}

bool TMainForm::DiscardConfirmed() {
  const std::int64_t kept = Runner_->KeptBytes();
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

void TMainForm::PullProgress() {
  const TProgressSnapshot progress = Runner_->Snapshot();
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
  ShowProgressOutside(progress.Position, progress.Total);
  Queue_->SetProgress(Queue_->Current(), progress.Total, percent);
  SetApplicationTitle(
      ApplicationActive() ? BaseTitle_ : QStringLiteral("%1% - %2").arg(percent).arg(BaseTitle_));
}

void TMainForm::PullTimerFigures() {
  const TProgressSnapshot figures = Runner_->Snapshot();
  if (!figures.Timed()) return;
  // The megabytes are read after the speed's bytes, so they never trail it.
  PullProgress();
  ShowTimerFigures(figures);
}

void TMainForm::ShowWholeFileFigures() {
  // The body has stopped arriving, so the one-second timer shows nothing more: without this the
  // time left at its last look would stand beside 100 %.
  const TProgressSnapshot figures = Runner_->Snapshot();
  if (figures.TryBytes > 0) ShowTimerFigures(figures);
}

void TMainForm::ShowTimerFigures(const TProgressSnapshot& figures) {
  const TTimerTexts texts = TimerTextsOf(figures);
  ShowReadOut(SpeedField, texts.Speed);
  ShowReadOut(RemainingField, texts.Remaining);
}

void TMainForm::ShowRunEnded(const TRunOutcome& outcome, const QString& text) {
  PullProgress();
  ProgressTimer->stop();
  // The bar rests where the read-outs stop: full for a finished file, also one without announced
  // size, whose busy bar comes to rest.
  if (ProgressBar->maximum() == 0) ProgressBar->setRange(0, 100);
  if (outcome.Kind == TOutcomeKind::okPaused) {
    ShowPaused();
  } else {
    PausedLink_.clear();
    // The figures beside them take the focus, so that it stays on the page shown.
    if (focusWidget() == CancelButton || focusWidget() == PauseButton) MegabytesField->setFocus();
    ShowStopButtons(false);
    if (outcome.Kind == TOutcomeKind::okSuccess) {
      ProgressBar->setValue(ProgressBar->maximum());
      ShowWholeFileFigures();
    }
    UnlockControls();
  }
  if (!text.isEmpty()) StatusBar->showMessage(text);
}

void TMainForm::ShowPaused() {
  // The file's figures stay as the pause left them; nothing arrives, so no speed and no time.
  ShowReadOut(SpeedField, std::string(NoValueText));
  ShowReadOut(RemainingField, std::string(NoValueText));
  PausedLink_ = LinkField->text();
  PauseButton->setText(tr(ResumeText));
  // The window stays locked: the paused download is still the current one.
  SetApplicationTitle(BaseTitle_);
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
  QString words = SearchField->text();
  if (OnlyDots(words)) {
    StatusBar->showMessage(tr(DotWordsText));
    return;
  }
  const QString typed = words;
  words.replace(QLatin1Char(' '), QLatin1Char('+'));
  SearchField->setText(words);
  const QByteArray address = QByteArrayLiteral("http://www.") +
                             QByteArray::fromStdString(Settings_.ServiceDomain) +
                             QByteArrayLiteral("/szukaj/audio/") +
                             EncodePathSegment(words.toUtf8()) + QByteArrayLiteral("/");
  if (!OpenUrl(QUrl::fromEncoded(address))) {
    // The words stay as typed, for another try.
    SearchField->setText(typed);
    StatusBar->showMessage(tr("Nie udało się otworzyć strony wyszukiwania w przeglądarce."));
    return;
  }
  SearchField->clear();
}

void TMainForm::OpenHomePage() {
  if (!OpenUrl(QUrl(QString::fromStdString(Settings_.HomePageUrl))))
    StatusBar->showMessage(tr("Nie udało się otworzyć strony programu w przeglądarce."));
}

void TMainForm::OpenDownloadFolder() {
  QDir::current().mkdir(DownloadFolderName);
  const QString folder = DownloadFolder();
  if (!QFileInfo(folder).isDir() || !OpenUrl(QUrl::fromLocalFile(folder)))
    StatusBar->showMessage(tr("Nie udało się otworzyć folderu „%1”.").arg(folder));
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
  const bool current = Busy() || Runner_->Paused();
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
  const TDownloadRun* run = Runner_->Run();
  if (run && !run->FileName().empty()) return QString::fromStdString(run->FileName());
  return QString::fromStdString(run ? FileName(run->Input().LinkText, run->Input().LinkKey)
                                    : FileName(LinkField->text().toStdString(), LinkKey_));
}

void TMainForm::AcceptLink(const QString& link) {
  if (!link.isEmpty()) {
    if (Busy() || Runner_->Paused() || Runner_->ContinuePending() ||
        (FieldFromOutside_ && LinkField->text() != link)) {
      Queue_->Add(link, DownloadFolder());
    } else {
      LinkField->setText(link);
      // Kept in the queue file until the user starts it: a crash must not lose it.
      Queue_->SetOffered(link, DownloadFolder());
      FieldFromOutside_ = true;
      Pages->setCurrentWidget(LinkPage);
      LinkField->setFocus();
    }
  }
  BringToFront();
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
