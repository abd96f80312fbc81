#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include "shell/a_code_main.h"
#include "shell/single_instance.h"

namespace {
const QString InstanceName = QStringLiteral("KovaroDL");
const QString DesktopFileName = QStringLiteral("org.example.kovarodl");
}  // namespace

int main(int argc, char** argv) {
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
  MainForm = &form;
  form.show();
  const int code = app.exec();
  MainForm = nullptr;
  return code;
}
