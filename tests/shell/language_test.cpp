/*
 * Checks that the program's language follows the user's preferred languages and that every text a
 * user meets, in the window or on the command line, follows it. The window tests install
 * translations for one language and then read the built controls, the outcome and summary wording,
 * Qt's own strings and the About page. A failure stored in the queue file is read back by a later
 * window running in another language. The command-line program runs as a child process under
 * chosen LANG and LANGUAGE values, and its printed help, bad-link message and unknown-option
 * message are matched.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/translations.h"
#include "tests/support/sim_downloads.h"
#include "tests/support/window_controls.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/part_file.h"
#include "transfer/run_outcome.h"

class TLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test function and each data row; going back to Polish keeps one test's
  // language from leaking into the next, whose expectations assume the Polish default.
  void cleanup() { InstallTranslations(QStringLiteral("pl")); }

  // Traced through the rows: Polish gives Polish, English gives English, German (any other
  // language) gives English, and "C" or an empty list falls back to Polish.
  void LanguageOfLocale_data() {
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<QString>("language");
    QTest::newRow("pl-PL") << QStringList{"pl-PL", "pl"} << "pl";
    QTest::newRow("en-US") << QStringList{"en-US", "en"} << "en";
    QTest::newRow("de-DE: any other language") << QStringList{"de-DE", "de"} << "en";
    QTest::newRow("C") << QStringList{"C"} << "pl";
    QTest::newRow("none") << QStringList{} << "pl";
  }

  void LanguageOfLocale() {
    QFETCH(QStringList, uiLanguages);
    QFETCH(QString, language);
    QCOMPARE(ProgramLanguage(uiLanguages), language);
  }

  void WindowSpeaksTheLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("queueTab");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("qtCopy");
    QTest::addColumn<QString>("about");
    // The ampersand in an expected caption marks its Alt key, so the rows also fix which letter
    // each language underlines.
    QTest::newRow("pl") << "pl"
                        << "&Pobierz"
                        << "Kolejka"
                        << "Wklej link do pliku i kliknij „Pobierz”."
                        << "Nie można zapisać pliku: brak miejsca na dysku."
                        << "Pobrano 3 pliki, 1 nie udało się"
                        << "S&kopiuj"
                        << "wersja 1.0.0 · kliknij, aby otworzyć stronę programu";
    QTest::newRow("en") << "en"
                        << "&Download"
                        << "Queue"
                        << "Paste a link to a file and click \"Download\"."
                        << "Cannot write the file: no space left on the disk."
                        << "Downloaded 3 files, 1 failed"
                        << "&Copy"
                        << "version 1.0.0 · click to open the program's home page";
  }

  // The folder keeps its name in every language; the figures keep the regional locale.
  void WindowSpeaksTheLanguage() {
    QFETCH(QString, language);
    QTemporaryDir work;
    QVERIFY(QDir::setCurrent(work.path()));
    // The default locale is captured before the switch, and the next comparison proves that
    // installing translations leaves it alone.
    const QLocale regional;
    InstallTranslations(language);
    QCOMPARE(QLocale(), regional);
    TSettings settings;
    settings.ServiceDomain = "example.com";
    TMainForm form(settings);
    QTEST(Control<QPushButton>(form, "DownloadBtn")->text(), "button");
    // The tab is found through the page widget "Kolejka", whose object name stays Polish whatever
    // caption the tab shows.
    QTEST(Control<QTabWidget>(form, "PageControl1")
              ->tabText(Control<QTabWidget>(form, "PageControl1")
                            ->indexOf(Control<QWidget>(form, "Kolejka"))),
          "queueTab");
    QTEST(Control<QStatusBar>(form, "StatusBar1")->currentMessage(), "status");
    // Compared as one constant rather than per row, since this button carries the folder's name.
    QCOMPARE(Control<QPushButton>(form, "BitBtn1")->text(), QStringLiteral("Po&brane Pliki"));
    // The Alt keys are chosen anew in each language: none may clash there either.
    QCOMPARE(AltKeyFaults(form, {{"PauseBtn", QCoreApplication::translate("TMainForm", "&Wznów")}}),
             QStringList{});
    QCOMPARE(QFileInfo(DownloadFolder()).fileName(), QStringLiteral("Pobrane Pliki"));
    // The errno value ENOSPC picks the disk-full wording within the cannot-write outcome.
    QTEST(QString::fromStdString(OutcomeText({TOutcomeKind::okCannotWrite, ENOSPC})), "failure");
    // Three downloaded and one failed; in the Polish row this also checks the plural form chosen
    // for 3.
    QTEST(QueueSummary(3, 1), "summary");
    // Qt's own texts, as the link field's context menu shows them.
    QTEST(QCoreApplication::translate("QLineEdit", "&Copy"), "qtCopy");
    // The About page's words are text over its picture.
    QTEST(Control<QLabel>(form, "InfoText")->text(), "about");
    // The title label is a child of the picture label, which is how its words lie over the image.
    QCOMPARE(Control<QLabel>(form, "InfoTitle")->parentWidget(), Control<QWidget>(form, "Image4"));
  }

  // A failure kept in the queue file is told in the language of the session that shows it, not
  // in the one it happened in.
  void QueueReasonFollowsTheLanguage() {
    kovaro::sim::TServiceSim sim;
    sim.AddGenerated("page404-a", 10);
    // The port of 0 on return is taken as a failed start.
    const std::uint16_t port = sim.Start(0);
    QVERIFY(port != 0);
    QTemporaryDir work;
    QVERIFY(QDir::setCurrent(work.path()));
    TSettings settings = sim_downloads::Settings(port);
    // The queue file sits in the temporary folder, so the second window reads what the first one
    // left.
    settings.QueueFile = work.filePath(QStringLiteral("kolejka.queue"));
    // Column 1 of the first queue row holds the reason; with no row the lambda gives an empty
    // string, and the comparison fails instead of crashing.
    const auto reason = [](const TMainForm& form) {
      const QTreeWidgetItem* row = Control<QTreeWidget>(form, "QueueList")->topLevelItem(0);
      return row == nullptr ? QString() : row->text(1);
    };
    InstallTranslations(QStringLiteral("pl"));
    {
      TMainForm form(settings);
      Control<QLineEdit>(form, "KovaroUrlEdit")
          ->setText(sim_downloads::Link(port, QStringLiteral("audio"), QStringLiteral("page404-a"),
                                        QStringLiteral("Brak")));
      Control<QPushButton>(form, "DownloadBtn")->click();
      // Waits up to 30 s for the run against the simulator to end before the row is read.
      QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 30000);
      QCOMPARE(reason(form), QStringLiteral("błąd: Nie ma strony pliku (kod 404)."));
    }
    InstallTranslations(QStringLiteral("en"));
    const TMainForm form(settings);
    QCOMPARE(reason(form), QStringLiteral("failed: The file page does not exist (code 404)."));
  }

  void CommandLineSpeaksTheLanguage_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("printed");
    // A link without a scheme is not recognised; an unknown option is a wrong call.
    const QStringList help{"--help"};
    const QStringList bad{"--cli", "example.org/nic"};
    const QStringList unknown{"--cli", "--nieznana", "x"};
    QTest::newRow("help, pl")
        << "pl_PL.UTF-8"
        << "" << help << "  -q, --quiet               wypisuje tylko niepowodzenia; z -v wygrywa\n";
    QTest::newRow("help, en")
        << "en_US.UTF-8"
        << "" << help
        << "  -q, --quiet               print failures only; with -v, the later one wins\n";
    QTest::newRow("help, de: English")
        << "de_DE.UTF-8"
        << "" << help
        << "  -q, --quiet               print failures only; with -v, the later one wins\n";
    QTest::newRow("help, C: Polish")
        << "C.UTF-8"
        << "" << help << "  -q, --quiet               wypisuje tylko niepowodzenia; z -v wygrywa\n";
    // LANGUAGE set to Polish wins over an English LANG.
    QTest::newRow("help, LANGUAGE first")
        << "en_US.UTF-8"
        << "pl" << help
        << "  -q, --quiet               wypisuje tylko niepowodzenia; z -v wygrywa\n";
    QTest::newRow("bad link, pl") << "pl_PL.UTF-8"
                                  << "" << bad << "Nie rozpoznano linku do pliku.\n";
    QTest::newRow("bad link, en") << "en_US.UTF-8"
                                  << "" << bad << "Not a recognised file link.\n";
    QTest::newRow("wrong call, pl")
        << "pl_PL.UTF-8"
        << "" << unknown << "kovarodl: nieznana opcja „--nieznana” (zobacz: kovarodl --help)\n";
    QTest::newRow("wrong call, en")
        << "en_US.UTF-8"
        << "" << unknown << "kovarodl: unknown option \"--nieznana\" (see: kovarodl --help)\n";
  }

  void CommandLineSpeaksTheLanguage() {
    QFETCH(QString, lang);
    QFETCH(QString, language);
    QFETCH(QStringList, arguments);
    QFETCH(QString, printed);
    QTemporaryDir work;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inherited LC_ALL, LC_MESSAGES or LANGUAGE would override LANG, so they are removed and only
    // the row's values decide.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) environment.remove(name);
    environment.insert(QStringLiteral("LANG"), lang);
    if (!language.isEmpty()) environment.insert(QStringLiteral("LANGUAGE"), language);
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(work.path());
    // KOVARODL_EXE is a macro giving the path of the built program.
    program.start(QStringLiteral(KOVARODL_EXE), arguments);
    QVERIFY(program.waitForFinished(60000));
    // Help and errors may go to different streams, so both are joined and the expected line may
    // appear anywhere; on failure the whole output is printed.
    const QString output = QString::fromUtf8(program.readAllStandardOutput()) +
                           QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(output.contains(printed), qPrintable(output));
  }
};

// Creates the QApplication the window tests need and runs every private slot in declaration order.
QTEST_MAIN(TLanguageTest)
#include "language_test.moc"
