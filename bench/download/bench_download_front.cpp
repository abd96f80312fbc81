// A front end of the program in a process of its own, so that the benchmark measures it apart
// from the servers it runs: the same code as "kovarodl --cli" and the window, pointed at the
// benchmark's service simulator (the only difference from the installed program is the service
// domain, which the build fixes there).
//
//   bench_download_front --cli DOMAIN LINK [OPTION...]
//       the command line, as kovarodl --cli [OPTION...] LINK
//   bench_download_front --window DOMAIN LINK [--log]
//       the window (offscreen unless a platform is set) downloads LINK as a user would start it
//       and exits when idle again: 0 on success. --log prints every change of the read-outs
//       and every one-second tick with the megabytes and the speed then shown, in milliseconds
//       since the click.
//   bench_download_front --idle SECONDS
//       shows the window and prints the CPU time it used while idle for SECONDS, after one
//       second to settle.
// KOVARODL_BENCH_CONNECTIONS=N sets the connections a file may take, KOVARODL_BENCH_RATE=B its
// bytes a second over all of them (the command line's -x and --limit-rate).
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "shell/command_line.h"
#include "shell/main_window.h"
#include "tests/support/window_controls.h"

namespace {

constexpr char SuccessText[] = "Pobieranie zakończone sukcesem!";

TSettings SettingsFor(const char* domain) {
  TSettings settings;
  settings.ServiceDomain = domain;
  if (qEnvironmentVariableIsSet("KOVARODL_BENCH_CONNECTIONS")) {
    settings.Run.Connections = qEnvironmentVariableIntValue("KOVARODL_BENCH_CONNECTIONS");
  }
  if (qEnvironmentVariableIsSet("KOVARODL_BENCH_RATE")) {
    settings.Run.RateLimit = qEnvironmentVariable("KOVARODL_BENCH_RATE").toLongLong();
  }
  return settings;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_download_front --cli DOMAIN LINK\n"
               "       bench_download_front --window DOMAIN LINK [--log]\n"
               "       bench_download_front --idle SECONDS\n");
  return 2;
}

int Window(QApplication& app, const char* domain, const char* link, bool log) {
  TMainForm form(SettingsFor(domain));
  form.show();
  Control<QLineEdit>(form, "KovaroUrlEdit")->setText(QString::fromUtf8(link));
  app.processEvents();
  if (!Control<QPushButton>(form, "DownloadBtn")->isEnabled()) {
    std::fprintf(stderr, "bench_download_front: the window did not take the link\n");
    return 1;
  }
  QElapsedTimer clock;
  const auto logLine = [&](const char* what, const QString& text) {
    std::printf("%lld %s %s\n", static_cast<long long>(clock.elapsed()), what, qPrintable(text));
  };
  if (log) {
    QObject::connect(Control<QLineEdit>(form, "Edit2"), &QLineEdit::textChanged,
                     [&](const QString& text) { logLine("megabytes", text); });
    QObject::connect(Control<QLineEdit>(form, "Edit3"), &QLineEdit::textChanged,
                     [&](const QString& text) { logLine("speed", text); });
    // Connected after the window's own handler, so it sees what the tick has shown.
    QObject::connect(Control<QTimer>(form, "Timer1"), &QTimer::timeout, [&] {
      logLine("tick", Control<QLineEdit>(form, "Edit2")->text() + QStringLiteral(" | ") +
                          Control<QLineEdit>(form, "Edit3")->text());
    });
  }
  const double cpuBefore = CpuSeconds();
  clock.start();
  Control<QPushButton>(form, "DownloadBtn")->click();
  while (form.Busy()) app.processEvents(QEventLoop::WaitForMoreEvents);
  const double downloadCpu = CpuSeconds() - cpuBefore;
  const QString status = Control<QStatusBar>(form, "StatusBar1")->currentMessage();
  std::printf("download-cpu %.6f\n", downloadCpu);
  std::fflush(stdout);
  if (status != QString::fromUtf8(SuccessText)) {
    std::fprintf(stderr, "bench_download_front: the window's download failed: \"%s\"\n",
                 qPrintable(status));
    return 1;
  }
  return 0;
}

int Idle(QApplication& app, int seconds) {
  TMainForm form;
  form.show();
  double cpuBefore = 0;
  QTimer::singleShot(1000, [&] { cpuBefore = CpuSeconds(); });
  QTimer::singleShot(1000 + seconds * 1000, [&] { app.quit(); });
  app.exec();
  std::printf("idle-cpu %.6f\n", CpuSeconds() - cpuBefore);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--cli") == 0) {
    QCoreApplication core(argc, argv);
    QStringList arguments = {QStringLiteral("--cli")};
    for (int i = 4; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
    arguments << QString::fromUtf8(argv[3]);
    return RunCommandLine(arguments, SettingsFor(argv[2]));
  }
  const bool window = (argc == 4 || argc == 5) && std::strcmp(argv[1], "--window") == 0;
  const bool idle = argc == 3 && std::strcmp(argv[1], "--idle") == 0;
  if (!window && !idle) return Usage();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (idle) return Idle(app, std::atoi(argv[2]));
  return Window(app, argv[2], argv[3], argc == 5 && std::strcmp(argv[4], "--log") == 0);
}
