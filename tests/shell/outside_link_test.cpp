// Links handed to the program from outside: the window taking a link when idle or after its
// run, and the hand-over from a later start.
#include "shell/outside_link.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>

#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "tests/support/hand_over.h"
#include "tests/support/sim_downloads.h"
#include "tests/support/window_controls.h"
#include "tools/service_sim/service_sim.h"

class TOutsideLinkTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<kovaro::sim::TServiceSim> Sim;
  std::uint16_t Port = 0;
  QTemporaryDir WorkDir;
  std::unique_ptr<TMainForm> Form;

  QString Link(const QString& key, const QString& title) const {
    return sim_downloads::Link(Port, QStringLiteral("audio"), key, title);
  }

  TMainForm& MakeForm() {
    Form = std::make_unique<TMainForm>(sim_downloads::Settings(Port));
    Form->OpenUrl = [](const QUrl&) { return true; };
    return *Form;
  }

 private slots:
  void initTestCase() {
    Sim = std::make_unique<kovaro::sim::TServiceSim>(kovaro::sim::TSimOptions{16384, 15});
    Sim->AddGenerated("slow-song", 600000);
    Port = Sim->Start(0);
    QVERIFY(Port != 0);
    QVERIFY(WorkDir.isValid());
    QVERIFY(QDir::setCurrent(WorkDir.path()));
  }

  void cleanup() { Form.reset(); }

  // Idle: the link goes into the field as if pasted, its page is shown and the window comes to
  // the front; an empty link only brings the window to the front.
  void IdleWindowTakesTheLinkAndComesToFront() {
    TMainForm& form = MakeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(Control<QWidget>(form, "Info"));
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());

    const QString link = Link(QStringLiteral("slow-song"), QStringLiteral("My_Song"));
    form.AcceptLink(link);
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), link);
    QVERIFY(Control<QPushButton>(form, "DownloadBtn")->isEnabled());
    QVERIFY(!Control<QLabel>(form, "FileTypeLabel")->isHidden());
    QCOMPARE(Control<QTabWidget>(form, "PageControl1")->currentWidget(),
             Control<QWidget>(form, "KovaroDL"));
    QVERIFY(!form.isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(form, "KovaroUrlEdit"));

    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());
    form.AcceptLink(QString());
    QCOMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), link);
    QVERIFY(!form.isMinimized());
  }

  // A later start's message reaches the running window as the main block connects them.
  void LaterStartHandsItsLinkToTheWindow() {
    QTemporaryDir runtime;
    const QString name =
        QStringLiteral("KovaroDLTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    TSingleInstanceGuard first(name, runtime.path());
    first.Listen();
    TMainForm& form = MakeForm();
    connect(&first, &TSingleInstanceGuard::MessageReceived, &form, &TMainForm::AcceptLink);
    const QString link = Link(QStringLiteral("slow-song"), QStringLiteral("From_Browser"));
    QCOMPARE(HandOverFromLaterCopy(name, runtime.path(), {link}), 1);
    QTRY_COMPARE(Control<QLineEdit>(form, "KovaroUrlEdit")->text(), link);
    QVERIFY(form.isVisible());
  }
};

QTEST_MAIN(TOutsideLinkTest)
#include "outside_link_test.moc"
