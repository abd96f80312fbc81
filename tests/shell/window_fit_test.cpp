#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <memory>

#include "shell/main_window.h"
#include "shell/translations.h"
#include "tests/support/window_controls.h"

// The window under the style, font and language a desktop may give it: every text fits its
// control and the window stays on the screen. ctest runs this once on the offscreen platform's
// own screen and once at QT_SCALE_FACTOR=2 on a 1366x768 screen (683x384 in the window's pixels).
namespace {

// Where a control draws its text: what the style leaves of the control for it.
QRect TextRoom(const QWidget* control) {
  const QStyle* style = control->style();
  if (const auto* button = qobject_cast<const QPushButton*>(control)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  }
  if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
  }
  if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    return style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  }
  return control->contentsRect();
}

QString ShownText(const QWidget* control) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  // An edit's own text scrolls in it; its hint must show whole, and a line of its font. A
  // read-out's figures must show whole; the download folder's path scrolls, its tip shows it.
  if (const auto* edit = qobject_cast<const QLineEdit*>(control))
    return edit->isReadOnly() && edit->objectName() != QLatin1String("FolderField")
               ? edit->text()
               : edit->placeholderText();
  const QString text = static_cast<const QLabel*>(control)->text();
  return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// Empty when the text fits, else what does not.
QString Misfit(const QString& what, const QString& text, const QFontMetrics& metrics,
               const QRect& room) {
  // A caption's "&" marks its Alt key and is not drawn.
  const int advance = metrics.size(Qt::TextShowMnemonic, text).width();
  if (advance <= room.width() && metrics.height() <= room.height()) return {};
  return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6\n")
      .arg(what, text)
      .arg(advance)
      .arg(metrics.height())
      .arg(room.width())
      .arg(room.height());
}

QString TabMisfits(const QTabBar* tabs, const QWidget* folderButton) {
  QString misfits;
  for (int i = 0; i < tabs->count(); ++i) {
    QStyleOptionTab option;
    option.initFrom(tabs);
    option.rect = tabs->tabRect(i);
    option.text = tabs->tabText(i);
    option.shape = tabs->shape();
    const QRect room = tabs->style()->subElementRect(QStyle::SE_TabBarTabText, &option, tabs);
    misfits += Misfit(QStringLiteral("tab"), option.text, tabs->fontMetrics(), room);
  }
  // The folder button lies over the tab row's right-hand end: every tab ends before it.
  const int lastRight =
      tabs->mapTo(folderButton->window(), tabs->tabRect(tabs->count() - 1).topRight()).x();
  if (lastRight >= folderButton->x())
    misfits += QStringLiteral("the tabs reach %1, the folder button starts at %2\n")
                   .arg(lastRight)
                   .arg(folderButton->x());
  return misfits;
}

// Shown controls of one parent that lie over each other.
QString Overlaps(const QList<const QWidget*>& controls) {
  QString overlaps;
  for (int i = 0; i < controls.size(); ++i) {
    for (int j = i + 1; j < controls.size(); ++j) {
      if (controls[i]->parentWidget() == controls[j]->parentWidget() &&
          controls[i]->geometry().intersects(controls[j]->geometry()))
        overlaps += controls[i]->objectName() + QStringLiteral(" lies over ") +
                    controls[j]->objectName() + QStringLiteral("\n");
    }
  }
  return overlaps;
}

// Every choice of a list, in the room its closed list shows the chosen one in.
QString ChoiceMisfits(const QComboBox* list) {
  QStyleOptionComboBox option;
  option.initFrom(list);
  const QRect room = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                   QStyle::SC_ComboBoxEditField, list);
  QString misfits;
  for (int i = 0; i < list->count(); ++i)
    misfits += Misfit(list->objectName(), list->itemText(i), list->fontMetrics(), room);
  return misfits;
}

// Every shown button, list, label (but the pictures), edit and tab of the window.
QString Misfits(const QWidget& window) {
  QString misfits;
  QList<const QWidget*> checked;
  for (const QWidget* control : window.findChildren<QWidget*>()) {
    if (!control->isVisible()) continue;
    if (const auto* list = qobject_cast<const QComboBox*>(control)) {
      misfits += ChoiceMisfits(list);
      checked.append(control);
      continue;
    }
    const auto* label = qobject_cast<const QLabel*>(control);
    if (label != nullptr && label->text().isEmpty()) continue;
    if (label == nullptr && !qobject_cast<const QPushButton*>(control) &&
        !qobject_cast<const QCheckBox*>(control) && !qobject_cast<const QLineEdit*>(control))
      continue;
    misfits += Misfit(control->objectName(), ShownText(control), control->fontMetrics(),
                      TextRoom(control));
    const QRect place(control->mapTo(&window, QPoint()), control->size());
    if (!window.rect().contains(place))
      misfits += control->objectName() + QStringLiteral(" lies outside the window\n");
    checked.append(control);
  }
  misfits += Overlaps(checked);
  const auto* status = Control<QStatusBar>(window, "StatusBar1");
  misfits += Misfit(QStringLiteral("status"), status->currentMessage(), status->fontMetrics(),
                    status->contentsRect());
  return misfits + TabMisfits(Control<QTabWidget>(window, "PageControl1")->tabBar(),
                              Control<QPushButton>(window, "BitBtn1"));
}

// The read-outs at their longest: a file near 100 GB arriving at near 1 GB/s, a day left.
void ShowLongestReadOuts(const QWidget& window) {
  constexpr std::int64_t largest = 102399999999;
  const QString point = QLocale::system().decimalPoint();
  Control<QLineEdit>(window, "Edit2")
      ->setText(QString::fromStdString(
          ProgressTextsOf({.Begun = true, .Position = largest - 1, .Total = largest}).Megabytes));
  Control<QLineEdit>(window, "Edit3")->setText("999999" + point + "9999 KB/s");
  Control<QLineEdit>(window, "Edit6")->setText("99999" + point + "9999 s");
  Control<QLineEdit>(window, "Edit4")->setText("99" + point + "9999 %");
}

}  // namespace

class TWindowFitTest : public QObject {
  Q_OBJECT

 private:
  QString PlatformStyle;
  QFont PlatformFont;
  QTemporaryDir WorkDir;

 private slots:
  void initTestCase() {
    PlatformStyle = QApplication::style()->name();
    PlatformFont = QApplication::font();
    QVERIFY(QDir::setCurrent(WorkDir.path()));
  }

  void cleanup() {
    QApplication::setStyle(PlatformStyle);
    QApplication::setFont(PlatformFont);
    InstallTranslations(QStringLiteral("pl"));
  }

  void TextsFitOnEveryPage_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("fontPixels");
    QTest::addColumn<QString>("language");
    for (const char* language : {"pl", "en"}) {
      const QString sans = QStringLiteral("DejaVu Sans");
      QTest::addRow("platform style, no font set, %s", language) << "" << sans << 0 << language;
      QTest::addRow("Fusion, no font set, %s", language) << "Fusion" << sans << 0 << language;
      QTest::addRow("platform style, 16 px, %s", language) << "" << sans << 16 << language;
      QTest::addRow("Fusion, 16 px, %s", language) << "Fusion" << sans << 16 << language;
    }
    // A smaller, narrower face than the designed one, as a desktop may set.
    QTest::addRow("Fusion, condensed 9 px, pl") << "Fusion"
                                                << "DejaVu Sans Condensed" << 9 << "pl";
    // On the scaled screen the page "Kolejka" would be taller than the screen in this font: the
    // window keeps to the screen, the queue's list shrinks.
    QTest::addRow("Fusion, 20 px, pl") << "Fusion"
                                       << "DejaVu Sans" << 20 << "pl";
  }

  void TextsFitOnEveryPage() {
    QFETCH(QString, style);
    QFETCH(QString, family);
    QFETCH(int, fontPixels);
    QFETCH(QString, language);
    if (!style.isEmpty()) QApplication::setStyle(QStyleFactory::create(style));
    if (fontPixels > 0) {
      QFont font(family);
      font.setPixelSize(fontPixels);
      QApplication::setFont(font);
    }
    InstallTranslations(language);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // An audio link shows the file type beside "Pobierz".
    Control<QLineEdit>(form, "KovaroUrlEdit")
        ->setText(QStringLiteral("http://user1.kovaro.example/audio/Xy12Ab/My_Song"));
    QVERIFY(Control<QLabel>(form, "FileTypeLabel")->isVisible());
    ShowLongestReadOuts(form);
    const QRect screen = form.screen()->availableGeometry();
    auto* pages = Control<QTabWidget>(form, "PageControl1");
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      // The progress page's pause and cancel buttons show only while a download runs or waits
      // paused, when the pause button reads "Wznów".
      auto* pause = Control<QPushButton>(form, "PauseBtn");
      pause->setVisible(page == 1);
      Control<QPushButton>(form, "CancelBtn")->setVisible(page == 1);
      const QString where = pages->tabText(page) + QStringLiteral(": ");
      const QString caption = pause->text();
      QString misfits = Misfits(form);
      pause->setText(QCoreApplication::translate("TMainForm", "&Wznów"));
      misfits += Misfits(form);
      pause->setText(caption);
      QVERIFY2(misfits.isEmpty(), qPrintable(where + misfits));
      QVERIFY2(screen.contains(form.frameGeometry()),
               qPrintable(where + QStringLiteral("frame %1,%2 %3x%4 off the screen %5x%6")
                                      .arg(form.frameGeometry().x())
                                      .arg(form.frameGeometry().y())
                                      .arg(form.frameGeometry().width())
                                      .arg(form.frameGeometry().height())
                                      .arg(screen.width())
                                      .arg(screen.height())));
    }
  }

  // Nothing chosen: the designed face and the designed sizes.
  void DesignedSizeWhenNothingIsChosen() {
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(425, 112));
    QCOMPARE(form.font().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(form.font().pixelSize(), 11);
    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, "Kolejka"));
    QCOMPARE(form.size(), QSize(425, 112 + 168));
  }

  // A font the user chose is the window's, and the window grows to it.
  void ChosenFontIsUsed() {
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(16);
    QApplication::setFont(font);
    TMainForm form;
    QCOMPARE(form.font().family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(form.font().pixelSize(), 16);
    QVERIFY2(form.width() > 425 && form.height() > 112,
             qPrintable(QStringLiteral("%1x%2").arg(form.width()).arg(form.height())));
  }
};

QTEST_MAIN(TWindowFitTest)
#include "window_fit_test.moc"
