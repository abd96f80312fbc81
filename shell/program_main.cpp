#include "shell/program_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QStringList>
#include <cstdio>

#include "shell/command_line.h"
#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/outside_link.h"
#include "shell/settings_config.h"
#include "shell/single_instance.h"
#include "shell/translations.h"

namespace {
const QString InstanceName = QString::fromUtf8(kovaro::config::ApplicationName);
// Wayland's app id and the desktop entry's name; X11's WM_CLASS is ("kovarodl", ApplicationName),
// which the entry's StartupWMClass names.
const QString DesktopFileName = QString::fromUtf8(kovaro::config::ApplicationId);

// Taken before an application object exists: a later copy hands the links over without one.
QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

QStringList OutsideLinks(const QStringList& texts) {
  QStringList links;
  for (const QString& text : texts) {
    const QString link = OutsideLink(text);
    if (!link.isEmpty()) links << link;
  }
  return links;
}
}  // namespace

int ProgramMain(int argc, char** argv, const TSettings& settings) {
  const TCommandLineCall call = ParseCall(Arguments(argc, argv));
  // The command line is no window: it needs no display and does not go through the guard. The
  // help, the version and a wrong call start nothing at all.
  if (call.Mode == TCommandLineCall::cmVersion) return RunCommandLine(call, settings);
  if (call.Mode != TCommandLineCall::cmWindow) {
    QCoreApplication core(argc, argv);
    InstallTranslations();
    // Parsed again: a wrong call's fault is worded in the user's language.
    return RunCommandLine(ParseCall(Arguments(argc, argv)), settings);
  }

  const QStringList links = OutsideLinks(call.Links);

  // Held for the life of the process; the kernel drops the lock when it ends.
  TSingleInstanceGuard guard(InstanceName);
  if (!guard.IsFirst()) {
    // No display connection: a later copy shows nothing; the running one takes the links, in
    // order, each message delivered before the next is sent.
    QCoreApplication core(argc, argv);
    if (links.isEmpty()) guard.Notify();
    for (const QString& link : links) guard.Notify(link);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kovaro::config::ApplicationName));
  QApplication::setApplicationVersion(QString::fromUtf8(kovaro::config::Version));
  QGuiApplication::setDesktopFileName(DesktopFileName);
  QApplication::setWindowIcon(
      QIcon::fromTheme(DesktopFileName, QIcon(QStringLiteral(":/kovarodl/icon.png"))));
  InstallTranslations();
  guard.Listen();

  TSettings windowSettings = settings;
  if (windowSettings.QueueFile.isEmpty())
    windowSettings.QueueFile = QueueFilePath(TSingleInstanceGuard::KeyFor(InstanceName));
  TMainForm form(windowSettings);
  QObject::connect(&guard, &TSingleInstanceGuard::MessageReceived, &form, &TMainForm::AcceptLink);
  form.show();
  for (const QString& link : links) form.AcceptLink(link);
  return app.exec();
}
