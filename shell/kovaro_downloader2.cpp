#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QStringList>

#include "shell/a_code_main.h"
#include "shell/command_line.h"
#include "shell/outside_link.h"
#include "shell/settings_config.h"
#include "shell/single_instance.h"

namespace {
const QString InstanceName = QString::fromUtf8(kovaro::config::ApplicationName);
// Wayland's app id and the desktop entry's name; X11's WM_CLASS is ("kovarodl", ApplicationName),
// which the entry's StartupWMClass names.
const QString DesktopFileName = QString::fromUtf8(kovaro::config::ApplicationId);

// Taken before an application object exists: a later copy hands the link over without one.
QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}
}  // namespace

int main(int argc, char** argv) {
  // The command line is no window: it needs no display and does not go through the guard.
  if (IsCommandLineRun(argc, argv)) {
    QCoreApplication core(argc, argv);
    return RunCommandLine(QCoreApplication::arguments().mid(1), DefaultSettings());
  }

  const QString link = LinkFromArguments(Arguments(argc, argv));

  // Held for the life of the process; the kernel drops the lock when it ends.
  TSingleInstanceGuard guard(InstanceName);
  if (!guard.IsFirst()) {
    // No display connection: a second copy shows nothing; the running one takes the link.
    QCoreApplication core(argc, argv);
    guard.Notify(link);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kovaro::config::ApplicationName));
  QApplication::setApplicationVersion(QString::fromUtf8(kovaro::config::Version));
  QGuiApplication::setDesktopFileName(DesktopFileName);
  QApplication::setWindowIcon(
      QIcon::fromTheme(DesktopFileName, QIcon(QStringLiteral(":/kovarodl/icon.png"))));
  guard.Listen();

  TMainForm form;
  QObject::connect(&guard, &TSingleInstanceGuard::MessageReceived, &form, &TMainForm::AcceptLink);
  form.show();
  if (!link.isEmpty()) form.AcceptLink(link);
  return app.exec();
}
