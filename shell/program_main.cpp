#include "shell/program_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QStringList>
#include <cerrno>
#include <cstdio>

#include "shell/command_line.h"
#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/native_host.h"
#include "shell/outside_link.h"
#include "shell/settings_config.h"
#include "shell/single_instance.h"
#include "shell/translations.h"
#include "transfer/link_recognition.h"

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

QString Tr(const char* source) { return QCoreApplication::translate("CommandLine", source); }

void PrintLine(const QString& text) {
  std::fputs(text.toUtf8().constData(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// A descriptor among 0-2 left closed by the starter would be the number of the next file or pipe
// opened, and the program's messages would be written into it.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so the lowest free number is fd itself.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// A handler, not SIG_IGN: a write to a closed pipe fails with EPIPE instead of ending the program,
// and a program started from here (xdg-open) gets the default back at exec.
void OnBrokenPipe(int) {}

void SurviveClosedPipes() {
  struct sigaction action {};
  action.sa_handler = OnBrokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

// Whether the window may find a screen: Qt aborts when it finds none. A platform or a display
// named on the command line counts as well as one in the environment.
bool DisplayNamed(const QStringList& arguments) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    return true;
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("--")) break;
    QStringView option = QStringView(argument);
    if (!option.startsWith(QLatin1Char('-'))) continue;
    option = option.mid(option.startsWith(QLatin1String("--")) ? 2 : 1);
    option = option.left(option.indexOf(QLatin1Char('=')));
    if (option == QLatin1String("platform") || option == QLatin1String("display")) return true;
  }
  return false;
}
}  // namespace

namespace {

// A later copy shows nothing and needs no display: the running one takes the links, in order, and
// acknowledges them once they are safe in its queue file; links it did not take are told here
// (exit 1). A text that is no link is told here, where it was typed, and never reaches the window.
int HandOverToFirstCopy(int argc, char** argv, const TCommandLineCall& call,
                        const TSettings& settings, TSingleInstanceGuard& guard) {
  QCoreApplication core(argc, argv);
  InstallTranslations();
  int code = ceAllArrived;
  QStringList recognised;
  for (const QString& text : call.Links) {
    const QString link = OutsideLink(text);
    if (!link.isEmpty() && RecogniseLink(link.toStdString(), settings.ServiceDomain).Recognised()) {
      recognised << link;
      continue;
    }
    PrintLine(
        QStringLiteral("kovarodl: %1: %2")
            .arg(text, Tr(QT_TRANSLATE_NOOP("CommandLine", "Nie rozpoznano linku do pliku."))));
    code = ceGenericFailure;
  }
  // Without a link the message only brings the window to the front.
  if (call.Links.isEmpty()) recognised << QString();
  if (recognised.isEmpty()) return code;
  // The first copy holds the lock, so it runs: one busy with a long queue may take a moment to
  // accept the connection, which is no reason to drop the links.
  constexpr int FirstCopyWaitMs = 5000;
  const int taken = guard.HandOver(recognised, FirstCopyWaitMs);
  if (taken < recognised.size()) {
    PrintLine(Tr(QT_TRANSLATE_NOOP("CommandLine",
                                   "kovarodl: okno programu nie przyjęło wszystkich linków "
                                   "(przyjęło %1 z %2)."))
                  .arg(taken)
                  .arg(recognised.size()));
    code = ceGenericFailure;
  }
  return code;
}

int RunWindow(int argc, char** argv, const TSettings& settings, TSingleInstanceGuard& guard,
              const QStringList& links) {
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
  if (windowSettings.ConfigFile.isEmpty()) windowSettings.ConfigFile = ConfigFilePath();
  TMainForm form(windowSettings);
  TakeHandOvers(guard, form);
  form.show();
  for (const QString& link : links) form.AcceptLink(link);
  return app.exec();
}

}  // namespace

void TakeHandOvers(TSingleInstanceGuard& guard, TMainForm& form) {
  QObject::connect(&guard, &TSingleInstanceGuard::MessageReceived, &form, &TMainForm::AcceptLink);
  guard.TakeBrowserLinks([&form](const QString& link) { return form.TakeBrowserLink(link); });
  // A later copy hears that its links were taken only once the queue file holding them is synced.
  guard.AcknowledgeWhenSafe(
      [&form](std::function<void()> done) { form.Queue().WhenSaved(std::move(done)); });
}

int ProgramMain(int argc, char** argv, const TSettings& settings) {
  OpenClosedStandardDescriptors();
  SurviveClosedPipes();
  // A browser's start is no user's: its arguments are no links, and the host takes no lock.
  if (const std::optional<QString> caller = BrowserCaller(Arguments(argc, argv)))
    return RunNativeHost(argc, argv, *caller, settings);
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
  if (!guard.IsFirst()) return HandOverToFirstCopy(argc, argv, call, settings, guard);

  if (!DisplayNamed(Arguments(argc, argv))) {
    QCoreApplication core(argc, argv);
    InstallTranslations();
    PrintLine(Tr(QT_TRANSLATE_NOOP("CommandLine",
                                   "kovarodl: brak ekranu (DISPLAY ani WAYLAND_DISPLAY nie są "
                                   "ustawione); bez okna pobiera kovarodl --cli LINK")));
    return ceGenericFailure;
  }
  return RunWindow(argc, argv, settings, guard, links);
}
