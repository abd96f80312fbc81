#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include "shell/a_code_main.h"
#include "shell/command_line.h"
#include "shell/single_instance.h"

namespace {
const QString InstanceName = QStringLiteral("KovaroDL");
const QString DesktopFileName = QStringLiteral("org.example.kovarodl");
}  // namespace

int main(int argc, char** argv) {
  // The command line is no window: it needs no display and does not go through the guard.
  if (IsCommandLineRun(argc, argv)) {
    QCoreApplication core(argc, argv);
    return RunCommandLine(QCoreApplication::arguments().mid(1), DefaultSettings());
  }
  // Held for the life of the process; the kernel drops the lock when it ends.
  TSingleInstanceGuard guard(InstanceName);
  if (!guard.IsFirst()) {
    // No display connection: a second copy shows nothing.
    QCoreApplication core(argc, argv);
    guard.Notify();
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KovaroDL"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
  QGuiApplication::setDesktopFileName(DesktopFileName);
  QApplication::setWindowIcon(
      QIcon::fromTheme(DesktopFileName, QIcon(QStringLiteral(":/kovarodl/icon.png"))));
  guard.Listen();

  TMainForm form;
  form.show();
  return app.exec();
}
