#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "shell/main_window.h"
#include "shell/window_layout.h"
#include "tests/support/window_controls.h"

namespace {

TSettings TestSettings() {
  TSettings settings;
  settings.ServiceDomain = "example.com";
  settings.HomePageUrl = "https://home.example.org/kovarodl/";
  return settings;
}

const QString AudioLink = QStringLiteral("http://user1.example.com/audio/Xy12Ab/My_Song");

}  // namespace

class TMainFormTest : public QObject {
  Q_OBJECT

 private:
  // Every window runs in its own working directory, where its download folder would be.
  std::unique_ptr<QTemporaryDir> WorkDir;
  std::unique_ptr<TMainForm> Form;
  QList<QUrl> Opened;
  // What the desktop answers when asked to open something.
  bool OpenSucceeds = true;

  TMainForm& MakeForm(const TSettings& settings = TestSettings()) {
    Form = std::make_unique<TMainForm>(settings);
    Form->OpenUrl = [this](const QUrl& url) {
      Opened.append(url);
      return OpenSucceeds;
    };
    return *Form;
  }

  static QWidget* ShownPage(const TMainForm& form) {
    return Control<QTabWidget>(form, "PageControl1")->currentWidget();
  }

  QString FolderInWorkDir() const { return WorkDir->filePath(QStringLiteral("Pobrane Pliki")); }

 private slots:
  void init() {
    WorkDir = std::make_unique<QTemporaryDir>();
    QVERIFY(WorkDir->isValid());
    QVERIFY(QDir::setCurrent(WorkDir->path()));
    Opened.clear();
    OpenSucceeds = true;
  }

  void cleanup() {
    Form.reset();
    QDir::setCurrent(QDir::tempPath());
    WorkDir.reset();
  }

  // What a user meets first: the caption with the version, a fixed window, and a link field
  // whose placeholder the first keys typed replace, which makes "Pobierz" usable.
  void StateAfterCreation() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("KovaroDL v.1.0.0"));
    QCOMPARE(form.ApplicationTitle(), form.BaseTitle());
    QCOMPARE(form.size(), QSize(425, 112));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Made only when a download or the folder button needs it.
    QVERIFY(!QFileInfo::exists(FolderInWorkDir()));
    QCOMPARE(Control<QTabWidget>(form, "PageControl1")->currentWidget(),
             Control<QWidget>(form, "KovaroDL"));
    auto* download = Control<QPushButton>(form, "DownloadBtn");
    QVERIFY(!download->isEnabled());
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(form, "KovaroUrlEdit"));
    QVERIFY(Control<QLineEdit>(form, "KovaroUrlEdit")->text().isEmpty());
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->placeholderText(), QStringLiteral("Link"));
    QTest::keyClicks(QApplication::focusWidget(), AudioLink);
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), AudioLink);
    QVERIFY(download->isEnabled());
    QVERIFY(Control<QLabel>(form, "FileTypeLabel")->isVisible());
  }

  // The layout and the tests find every control by its layout name, with its kind.
  void ControlsKeepTheirLayoutNames() {
    const TMainForm& form = MakeForm();
    const QList<QPair<const char*, const char*>> controls = {
        {"PageControl1", "QTabWidget"},
        {"KovaroDL", "QWidget"},
        {"Pobieranie", "QWidget"},
        {"Wyszukiwarka", "QWidget"},
        {"Info", "QWidget"},
        {"Kolejka", "QWidget"},
        {"Image1", "QLabel"},
        {"Image2", "QLabel"},
        {"Image3", "QLabel"},
        {"Image4", "QLabel"},
        {"FileTypeLabel", "QLabel"},
        {"DownloadBtn", "QPushButton"},
        {"KovaroUrlEdit", "QLineEdit"},
        {"DownloadPB", "QProgressBar"},
        {"Edit1", "QLineEdit"},
        {"Edit2", "QLineEdit"},
        {"Edit3", "QLineEdit"},
        {"Edit4", "QLineEdit"},
        {"Edit6", "QLineEdit"},
        {"CancelBtn", "QPushButton"},
        {"Button1", "QPushButton"},
        {"BitBtn1", "QPushButton"},
        {"StatusBar1", "QStatusBar"},
        {"Timer1", "QTimer"},
        {"QueueList", "QTreeWidget"},
        {"QueueStartBtn", "QPushButton"},
        {"QueueRemoveBtn", "QPushButton"},
        {"QueueRetryBtn", "QPushButton"},
        {"QueueClearBtn", "QPushButton"},
        {"QueueStopBtn", "QPushButton"},
        {"QueueCountLabel", "QLabel"},
        {"InfoTitle", "QLabel"},
        {"InfoText", "QLabel"},
        {"FolderField", "QLineEdit"},
        {"ChangeFolderBtn", "QPushButton"},
        {"ClipboardBox", "QCheckBox"},
    };
    for (const auto& [name, kind] : controls) {
      const QList<QObject*> found = form.findChildren<QObject*>(QLatin1String(name));
      QVERIFY2(found.size() == 1, name);
      QVERIFY2(found.first()->inherits(kind), name);
    }
  }

  void ExistingDownloadFolderIsLeftAsItIs() {
    QVERIFY(QDir().mkdir(FolderInWorkDir()));
    QFile kept(FolderInWorkDir() + QStringLiteral("/kept.mp3"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("abc");
    kept.close();
    MakeForm();
    QCOMPARE(QDir(FolderInWorkDir()).entryList(QDir::Files), QStringList{"kept.mp3"});
    QCOMPARE(kept.size(), 3);
  }

  void LinkFieldChangeSetsButtonAndLabel() {
    TMainForm& form = MakeForm();
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(AudioLink);
    QVERIFY(Control<QPushButton>(form, "DownloadBtn")->isEnabled());
    QVERIFY(!Control<QLabel>(form, "FileTypeLabel")->isHidden());
    QCOMPARE(Control<QLabel>(form, "FileTypeLabel")->text(), QStringLiteral("Typ pliku: AUDIO"));
    QVERIFY(form.IsAudio());
    QCOMPARE(form.LinkBaseUrl(), std::string("http://user1.example.com"));
    QCOMPARE(form.LinkKey(), std::string("Xy12Ab"));

    Control<QLineEdit>(form, "KovaroUrlEdit")
        ->setText(QStringLiteral("http://user1.example.com/film/Q1w2/Clip"));
    QVERIFY(Control<QPushButton>(form, "DownloadBtn")->isEnabled());
    QVERIFY(Control<QLabel>(form, "FileTypeLabel")->isHidden());
    QCOMPARE(form.LinkKey(), std::string("Q1w2"));

    // Any other http(s) address is a file to fetch directly, whose address is its key.
    Control<QLineEdit>(form, "KovaroUrlEdit")
        ->setText(QStringLiteral("http://user1.example.com/audio/"));
    QVERIFY(Control<QPushButton>(form, "DownloadBtn")->isEnabled());
    QCOMPARE(Control<QLabel>(form, "FileTypeLabel")->text(), QStringLiteral("Typ pliku: PLIK"));
    QVERIFY(!Control<QLabel>(form, "FileTypeLabel")->isHidden());
    QCOMPARE(form.LinkKey(), std::string("http://user1.example.com/audio/"));

    // An unrecognised text clears only the kind; the last link's parts stay.
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(QStringLiteral("user1.example.com/audio/"));
    QVERIFY(!Control<QPushButton>(form, "DownloadBtn")->isEnabled());
    QVERIFY(Control<QLabel>(form, "FileTypeLabel")->isHidden());
    QVERIFY(!form.IsAudio());
    QCOMPARE(form.LinkBaseUrl(), std::string());
    QCOMPARE(form.LinkKey(), std::string("http://user1.example.com/audio/"));
  }

  void LockAndUnlock() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(AudioLink);
    Control<QProgressBar>(form, "DownloadPB")->setRange(0, 4608000);
    Control<QProgressBar>(form, "DownloadPB")->setValue(1000000);
    form.SetApplicationTitle(QStringLiteral("37% - KovaroDL"));

    form.LockControls();
    QVERIFY(!Control<QPushButton>(form, "DownloadBtn")->isEnabled());
    QVERIFY(Control<QLineEdit>(form, "KovaroUrlEdit")->isReadOnly());
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->palette().color(QPalette::Base),
             form.palette().color(QPalette::Inactive, QPalette::Window));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setFocus();
    QTest::keyClicks(Control<QLineEdit>(form, "KovaroUrlEdit"), QStringLiteral("x"));
    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_Return);
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), AudioLink);
    QCOMPARE(Control<QTabWidget>(form, "PageControl1")->currentWidget(),
             Control<QWidget>(form, "KovaroDL"));

    // Unlock enables the button whatever the text, leaves the bar with the read-outs' figures
    // and restores titles.
    Control<QLineEdit>(form, "KovaroUrlEdit")->setReadOnly(false);
    Control<QLineEdit>(form, "KovaroUrlEdit")->setText(QStringLiteral("Link"));
    form.LockControls();
    form.UnlockControls();
    QVERIFY(Control<QPushButton>(form, "DownloadBtn")->isEnabled());
    QVERIFY(!Control<QLineEdit>(form, "KovaroUrlEdit")->isReadOnly());
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->palette().color(QPalette::Base),
             form.palette().color(QPalette::Active, QPalette::Base));
    QCOMPARE(Control<QProgressBar>(form, "DownloadPB")->value(), 1000000);
    QCOMPARE(Control<QProgressBar>(form, "DownloadPB")->maximum(), 4608000);
    QCOMPARE(form.ApplicationTitle(), form.BaseTitle());
    QCOMPARE(form.windowTitle(), QStringLiteral("KovaroDL v.1.0.0"));
  }

  // Linux taskbars show the window title: it carries the progress only while the program is
  // not the active application.
  void ApplicationTitleShowsWhileInactive() {
    TMainForm& form = MakeForm();
    bool active = false;
    form.ApplicationActive = [&active] { return active; };
    form.SetApplicationTitle(QStringLiteral("37% - KovaroDL"));
    QCOMPARE(form.windowTitle(), QStringLiteral("37% - KovaroDL"));
    active = true;
    form.SetApplicationTitle(QStringLiteral("38% - KovaroDL"));
    QCOMPARE(form.windowTitle(), QStringLiteral("KovaroDL v.1.0.0"));
    QCOMPARE(form.ApplicationTitle(), QStringLiteral("38% - KovaroDL"));
    active = false;
    form.UnlockControls();
    QCOMPARE(form.windowTitle(), QStringLiteral("KovaroDL v.1.0.0"));
  }

  // "Link" is a hint, not text: a paste after a click into the field is the link alone.
  void PasteAfterAClickIsTheLinkAlone() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* field = Control<QLineEdit>(form, "KovaroUrlEdit");
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
    QGuiApplication::clipboard()->setText(AudioLink);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), AudioLink);
    QVERIFY(Control<QPushButton>(form, "DownloadBtn")->isEnabled());
  }

  // After a download the focus stays on the page shown, never in the hidden link field; each
  // page shown takes it to its first control, and the tab row keeps it while it walks the pages.
  void FocusFollowsThePageShown() {
    // A service on a loopback port where nothing listens: the run ends at once, off the network.
    TSettings settings = TestSettings();
    settings.ServiceDomain = "0.0.1:1";
    TMainForm& form = MakeForm(settings);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QString link = QStringLiteral("http://127.0.0.1:1/audio/Xy12Ab/My_Song");
    auto* field = Control<QLineEdit>(form, "KovaroUrlEdit");
    field->setText(link);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(ShownPage(form), Control<QWidget>(form, "Pobieranie"));
    QCOMPARE(QApplication::focusWidget(), Control<QPushButton>(form, "CancelBtn"));
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 20000);
    QCOMPARE(ShownPage(form), Control<QWidget>(form, "Pobieranie"));
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(form, "Edit2"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    QCOMPARE(field->text(), link);

    const QList<QPair<const char*, const char*>> pages = {
        {"KovaroDL", "KovaroUrlEdit"}, {"Wyszukiwarka", "Edit1"}, {"Info", "Image4"},
        {"Kolejka", "QueueList"},      {"Pobieranie", "Edit2"},   {"KovaroDL", "KovaroUrlEdit"}};
    for (const auto& [page, control] : pages) {
      Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, page));
      QVERIFY2(QApplication::focusWidget() == Control<QWidget>(form, control), page);
    }
    QCOMPARE(field->selectedText(), link);

    QTabBar* tabs = Control<QTabWidget>(form, "PageControl1")->tabBar();
    tabs->setFocus();
    QTest::keyClick(tabs, Qt::Key_Right);
    QCOMPARE(ShownPage(form), Control<QWidget>(form, "Pobieranie"));
    QCOMPARE(QApplication::focusWidget(), tabs);
  }

  void TypedSpacesAreDroppedPastedOnesKept() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Control<QLineEdit>(form, "KovaroUrlEdit")->clear();
    QTest::keyClicks(Control<QLineEdit>(form, "KovaroUrlEdit"), QStringLiteral("a b  c"));
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), QStringLiteral("abc"));
    QGuiApplication::clipboard()->setText(QStringLiteral(" x y "));
    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), QStringLiteral("abc x y "));
  }

  void EnterClicksOnlyAnEnabledDownloadButton() {
    // The run that Enter starts goes to a loopback port where nothing listens, off the network.
    TSettings settings = TestSettings();
    settings.ServiceDomain = "0.0.1:1";
    TMainForm& form = MakeForm(settings);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QSignalSpy clicks(Control<QPushButton>(form, "DownloadBtn"), &QPushButton::clicked);
    QSignalSpy searches(Control<QPushButton>(form, "Button1"), &QPushButton::clicked);

    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_Return);
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(Control<QTabWidget>(form, "PageControl1")->currentWidget(),
             Control<QWidget>(form, "KovaroDL"));

    Control<QLineEdit>(form, "KovaroUrlEdit")
        ->setText(QStringLiteral("http://127.0.0.1:1/audio/Xy12Ab/My_Song"));
    QTest::keyClick(Control<QLineEdit>(form, "KovaroUrlEdit"), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(Control<QTabWidget>(form, "PageControl1")->currentWidget(),
             Control<QWidget>(form, "Pobieranie"));
    QCOMPARE(searches.count(), 0);
    QVERIFY(Opened.isEmpty());
  }

  // Enter on a focused push button clicks that one, whatever page is shown; the search button
  // takes Enter only from elsewhere.
  void EnterClicksTheFocusedButton() {
    // A service on a loopback port where nothing listens: the run ends at once, off the network.
    TSettings settings = TestSettings();
    settings.ServiceDomain = "0.0.1:1";
    Form = std::make_unique<TMainForm>(settings);
    TMainForm& form = *Form;
    form.OpenUrl = [this](const QUrl& url) {
      Opened.append(url);
      return true;
    };
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QSignalSpy downloads(Control<QPushButton>(form, "DownloadBtn"), &QPushButton::clicked);
    QSignalSpy searches(Control<QPushButton>(form, "Button1"), &QPushButton::clicked);
    Control<QLineEdit>(form, "KovaroUrlEdit")
        ->setText(QStringLiteral("http://127.0.0.1:1/audio/Xy12Ab/My_Song"));
    Control<QLineEdit>(form, "KovaroUrlEdit")->setFocus();
    // Tab from the link field goes to the button the link is for.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Control<QPushButton>(form, "DownloadBtn"));
    QTest::keyClick(Control<QPushButton>(form, "DownloadBtn"), Qt::Key_Return);
    QCOMPARE(downloads.count(), 1);
    QVERIFY(form.Busy());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 20000);

    Control<QTabWidget>(form, "PageControl1")
        ->setCurrentWidget(Control<QWidget>(form, "Wyszukiwarka"));
    Control<QLineEdit>(form, "Edit1")->setText(QStringLiteral("words"));
    Control<QPushButton>(form, "BitBtn1")->setFocus();
    QTest::keyClick(Control<QPushButton>(form, "BitBtn1"), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(searches.count(), 0);
    QCOMPARE(Opened.size(), 1);
    QCOMPARE(QFileInfo(Opened.first().toLocalFile()).canonicalFilePath(),
             QFileInfo(FolderInWorkDir()).canonicalFilePath());
    QCOMPARE(Control<QLineEdit>(form, "Edit1")->text(), QStringLiteral("words"));
  }

  void SearchOpensTheServiceSearchPage_data() {
    QTest::addColumn<QString>("words");
    QTest::addColumn<QByteArray>("address");
    const QByteArray head = "http://www.example.com/szukaj/audio/";
    QTest::newRow("spaces become plus") << "a b  c" << head + "a+b++c/";
    QTest::newRow("empty") << "" << head + "/";
    // The words cannot leave their path segment or start a query, a fragment or an escape.
    QTest::newRow("delimiters") << "AC/DC?x=1#top 100%" << head + "AC%2FDC%3Fx=1%23top+100%25/";
    QTest::newRow("non-ASCII") << QStringLiteral("zażółć") << head + "za%C5%BC%C3%B3%C5%82%C4%87/";
    QTest::newRow("control byte") << QStringLiteral("a\tb") << head + "a%09b/";
    QTest::newRow("dots with a word") << ".. a" << head + "..+a/";
  }

  void SearchOpensTheServiceSearchPage() {
    QFETCH(QString, words);
    QFETCH(QByteArray, address);
    TMainForm& form = MakeForm();
    Control<QLineEdit>(form, "Edit1")->setText(words);
    QTest::mouseClick(Control<QPushButton>(form, "Button1"), Qt::LeftButton);
    QCOMPARE(Opened.size(), 1);
    QCOMPARE(Opened.first().toEncoded(), address);
    QVERIFY(Control<QLineEdit>(form, "Edit1")->text().isEmpty());
  }

  // "." and ".." would leave the search segment; no search is made of dots alone.
  void DotWordsSearchForNothing_data() {
    QTest::addColumn<QString>("words");
    QTest::newRow(".") << ".";
    QTest::newRow("..") << "..";
    QTest::newRow("...") << "...";
    QTest::newRow("dots and blanks") << " . .. ";
  }

  void DotWordsSearchForNothing() {
    QFETCH(QString, words);
    TMainForm& form = MakeForm();
    Control<QLineEdit>(form, "Edit1")->setText(words);
    QTest::mouseClick(Control<QPushButton>(form, "Button1"), Qt::LeftButton);
    QVERIFY(Opened.isEmpty());
    QCOMPARE(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
             QStringLiteral("Wpisz słowa do wyszukania: same kropki niczego nie znajdą."));
    // The words stay for the user to correct.
    QCOMPARE(Control<QLineEdit>(form, "Edit1")->text(), words);
  }

  void EnterInSearchFieldSearches() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Control<QTabWidget>(form, "PageControl1")
        ->setCurrentWidget(Control<QWidget>(form, "Wyszukiwarka"));
    Control<QLineEdit>(form, "Edit1")->setFocus();
    QTest::keyClicks(Control<QLineEdit>(form, "Edit1"), QStringLiteral("x y"));
    QTest::keyClick(Control<QLineEdit>(form, "Edit1"), Qt::Key_Return);
    QCOMPARE(Opened.size(), 1);
    QCOMPARE(Opened.first().toEncoded(), QByteArray("http://www.example.com/szukaj/audio/x+y/"));
  }

  void InfoPictureOpensHomePage() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, "Info"));
    QCOMPARE(Control<QLabel>(form, "Image4")->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(Control<QLabel>(form, "Image4"), Qt::LeftButton, {}, QPoint(200, 30));
    QCOMPARE(Opened, QList<QUrl>{QUrl(QStringLiteral("https://home.example.org/kovarodl/"))});
  }

  // The About page's link is reached with Tab and followed with Enter or Space.
  void InfoLinkByKeyboard() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, "Info"));
    Control<QPushButton>(form, "BitBtn1")->setFocus();
    for (int i = 0; i < 12 && QApplication::focusWidget() != Control<QLabel>(form, "Image4"); ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Control<QLabel>(form, "Image4"));
    QTest::keyClick(Control<QLabel>(form, "Image4"), Qt::Key_Return);
    QTest::keyClick(Control<QLabel>(form, "Image4"), Qt::Key_Space);
    QCOMPARE(Opened, QList<QUrl>(2, QUrl(QStringLiteral("https://home.example.org/kovarodl/"))));
  }

  // What the desktop could not open is told on the status bar; the search words stay as typed.
  void OpeningThatFailsIsTold() {
    TMainForm& form = MakeForm();
    OpenSucceeds = false;
    auto* status = Control<QStatusBar>(form, "StatusBar1");
    Control<QLineEdit>(form, "Edit1")->setText(QStringLiteral("a b"));
    Control<QPushButton>(form, "Button1")->click();
    QCOMPARE(status->currentMessage(),
             QStringLiteral("Nie udało się otworzyć strony wyszukiwania w przeglądarce."));
    QCOMPARE(Control<QLineEdit>(form, "Edit1")->text(), QStringLiteral("a b"));

    status->clearMessage();
    Control<QPushButton>(form, "BitBtn1")->click();
    QCOMPARE(status->currentMessage(),
             QStringLiteral("Nie udało się otworzyć folderu „%1”.").arg(FolderInWorkDir()));

    status->clearMessage();
    form.OpenHomePage();
    QCOMPARE(status->currentMessage(),
             QStringLiteral("Nie udało się otworzyć strony programu w przeglądarce."));
    QCOMPARE(Opened.size(), 3);

    // A folder that cannot be made is not handed to the desktop at all.
    OpenSucceeds = true;
    QVERIFY(QDir(FolderInWorkDir()).removeRecursively());
    QFile blocker(FolderInWorkDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    status->clearMessage();
    Control<QPushButton>(form, "BitBtn1")->click();
    QCOMPARE(status->currentMessage(),
             QStringLiteral("Nie udało się otworzyć folderu „%1”.").arg(FolderInWorkDir()));
    QCOMPARE(Opened.size(), 3);
  }

  // A status text too long for the bar is cut before the queue's count, never against it: a
  // space's width before the count's text holds no ink of either.
  void StatusTextStaysApartFromTheQueueCount() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Queue().Add(AudioLink, FolderInWorkDir());
    auto* count = Control<QLabel>(form, "QueueCountLabel");
    QVERIFY(count->isVisible());
    auto* bar = Control<QStatusBar>(form, "StatusBar1");
    bar->showMessage(QString(200, QLatin1Char('W')));
    const QImage image = bar->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const int textStart = qRound((count->x() + count->contentsRect().left()) * ratio);
    const int space = qRound(bar->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * ratio);
    // Glyphs change the colour along a row; a style's shading of the bar does not.
    for (int y = 0; y < image.height(); ++y) {
      for (int x = textStart - space; x < textStart; ++x)
        QVERIFY2(image.pixel(x, y) == image.pixel(textStart - space, y),
                 qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
    }
  }

  // The folder chosen on the page "Kolejka" takes the downloads added from then on, is
  // opened by the folder button and is kept for the next start; what waited keeps its folder.
  void ChosenFolderIsKeptAcrossARestart() {
    TSettings settings = TestSettings();
    settings.ConfigFile = WorkDir->filePath(QStringLiteral("config/kovarodl.conf"));
    const QString chosen = WorkDir->filePath(QStringLiteral("Muzyka"));
    QVERIFY(QDir().mkdir(chosen));
    QStringList askedIn;
    QString answer = chosen;
    const auto answerDialog = [&](TMainForm& form) {
      form.AskFolder = [&](const QString& current) {
        askedIn << current;
        return answer;
      };
    };
    const QString second = QStringLiteral("http://user1.example.com/audio/Q1/Second");
    {
      TMainForm& form = MakeForm(settings);
      answerDialog(form);
      form.Queue().Add(second, form.UserSettings().DownloadFolderPath());
      Control<QPushButton>(form, "ChangeFolderBtn")->click();
      QCOMPARE(askedIn, QStringList{FolderInWorkDir()});
      QCOMPARE(Control<QLineEdit>(form, "FolderField")->text(), chosen);
      QCOMPARE(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
               QStringLiteral("Następne pobrania trafią do folderu „%1”.").arg(chosen));
      // A paste of two links: the second waits in the queue, in the folder chosen now.
      const QString third = QStringLiteral("http://user1.example.com/audio/Q3/Third");
      Control<QLineEdit>(form, "KovaroUrlEdit")->setText(AudioLink + QLatin1Char(' ') + third);
      QCOMPARE(form.Queue().WaitingCount(), 2);
      QCOMPARE(form.Queue().Entries()[0].Folder, FolderInWorkDir());
      QCOMPARE(form.Queue().Entries()[1].Link, third);
      QCOMPARE(form.Queue().Entries()[1].Folder, chosen);
      Control<QPushButton>(form, "BitBtn1")->click();
      QCOMPARE(Opened, QList<QUrl>{QUrl::fromLocalFile(chosen)});
    }
    // The dialog closed without a choice changes nothing.
    answer.clear();
    TMainForm& again = MakeForm(settings);
    answerDialog(again);
    QCOMPARE(Control<QLineEdit>(again, "FolderField")->text(), chosen);
    Control<QPushButton>(again, "ChangeFolderBtn")->click();
    QCOMPARE(askedIn.last(), chosen);
    QCOMPARE(again.UserSettings().DownloadFolderPath(), chosen);
    QVERIFY(!QFileInfo::exists(FolderInWorkDir()));
  }

  // Off by default, nothing copied elsewhere is taken; on, each link of the service once, into
  // the field when idle and then into the queue; other addresses are left alone. Kept.
  void ClipboardLinksOnlyWhenAskedAndEachOnce() {
    TSettings settings = TestSettings();
    settings.ConfigFile = WorkDir->filePath(QStringLiteral("config/kovarodl.conf"));
    const QString second = QStringLiteral("http://user1.example.com/audio/Q1/Second");
    QClipboard* clipboard = QGuiApplication::clipboard();
    {
      TMainForm& form = MakeForm(settings);
      auto* field = Control<QLineEdit>(form, "KovaroUrlEdit");
      auto* box = Control<QCheckBox>(form, "ClipboardBox");
      QVERIFY(!box->isChecked());
      clipboard->setText(AudioLink);
      QVERIFY(field->text().isEmpty());
      QCOMPARE(form.Queue().Count(), 0);

      box->click();
      clipboard->setText(QStringLiteral("https://www.example.org/nuty.pdf"));
      clipboard->setText(QStringLiteral("zwykły tekst"));
      QVERIFY(field->text().isEmpty());
      clipboard->setText(QStringLiteral("  ") + AudioLink + QStringLiteral("\n"));
      QCOMPARE(field->text(), AudioLink);
      QCOMPARE(Control<QStatusBar>(form, "StatusBar1")->currentMessage(),
               QStringLiteral("Wzięto link ze schowka: My Song"));
      clipboard->setText(second);
      clipboard->setText(AudioLink);
      clipboard->setText(second);
      QCOMPARE(field->text(), AudioLink);
      QCOMPARE(form.Queue().WaitingCount(), 1);
      QCOMPARE(form.Queue().Entries().last().Link, second);
    }
    // Kept on; a link the user typed stays in the field, and the copied one waits.
    TMainForm& again = MakeForm(settings);
    QVERIFY(Control<QCheckBox>(again, "ClipboardBox")->isChecked());
    const QString typed = QStringLiteral("http://user1.example.com/audio/Q9/Typed");
    Control<QLineEdit>(again, "KovaroUrlEdit")->setText(typed);
    clipboard->setText(QStringLiteral("http://user1.example.com/audio/Q2/Third"));
    QCOMPARE(Control<QLineEdit>(again, "KovaroUrlEdit")->text(), typed);
    QCOMPARE(again.Queue().WaitingCount(), 1);
    // Once the field's link is in the queue (started, or done), the next copy takes the field.
    again.Queue().Add(typed, FolderInWorkDir());
    const QString fifth = QStringLiteral("http://user1.example.com/audio/Q5/Fifth");
    clipboard->setText(fifth);
    QCOMPARE(Control<QLineEdit>(again, "KovaroUrlEdit")->text(), fifth);
    Control<QCheckBox>(again, "ClipboardBox")->click();
    clipboard->setText(QStringLiteral("http://user1.example.com/audio/Q4/Fourth"));
    QCOMPARE(again.Queue().WaitingCount(), 2);
    QCOMPARE(Control<QLineEdit>(again, "KovaroUrlEdit")->text(), fifth);
  }

  // Every button a page shows has its own Alt key, none shared with another button in sight.
  void AltKeysDoNotClash() {
    const TMainForm& form = MakeForm();
    QCOMPARE(AltKeyFaults(form, {{"PauseBtn", QCoreApplication::translate(
                                                  "TMainForm", window_layout::ResumeText)}}),
             QStringList{});
    QCOMPARE(Control<QPushButton>(form, "DownloadBtn")->text(), QStringLiteral("&Pobierz"));
  }

  void FolderButtonOpensDownloadFolderCreatingItFirst() {
    TMainForm& form = MakeForm();
    QVERIFY(!QFileInfo::exists(FolderInWorkDir()));
    QTest::mouseClick(Control<QPushButton>(form, "BitBtn1"), Qt::LeftButton);
    QVERIFY(QFileInfo(FolderInWorkDir()).isDir());
    QCOMPARE(Opened.size(), 1);
    QCOMPARE(QFileInfo(Opened.first().toLocalFile()).canonicalFilePath(),
             QFileInfo(FolderInWorkDir()).canonicalFilePath());
  }
};

QTEST_MAIN(TMainFormTest)
#include "main_form_test.moc"
