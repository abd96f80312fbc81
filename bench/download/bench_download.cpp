// Downloads one large file through the real window (offscreen) from the service simulator and,
// in the same run, with curl; prints wall times, the ratio, peak memory, and how soon after the
// body's end the window showed its final read-outs and status text.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/a_code_main.h"
#include "transfer/status_texts.h"

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct TChild {
  pid_t Pid = -1;
  int Out = -1;
};

TChild Spawn(const std::vector<std::string>& args, bool captureOut) {
  int pipeFds[2] = {-1, -1};
  if (captureOut && pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (captureOut) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (captureOut) close(pipeFds[1]);
  return {pid, captureOut ? pipeFds[0] : -1};
}

// Runs a program to its end; returns its wall time in seconds and its peak memory in KiB.
bool RunTimed(const std::vector<std::string>& args, double& seconds, long& peakKiB) {
  const std::int64_t start = NowNs();
  const TChild child = Spawn(args, false);
  int status = 0;
  rusage usage{};
  if (child.Pid < 0 || wait4(child.Pid, &status, 0, &usage) != child.Pid) return false;
  seconds = (NowNs() - start) / 1e9;
  peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const std::uint64_t mib = args.size() > 1 ? args[1].toULongLong() : 256;
  const int rounds = args.size() > 2 ? args[2].toInt() : 3;
  const std::uint64_t size = mib * 1024 * 1024;

  const TChild sim = Spawn({KOVARO_SIM_EXE, "0", "bench=" + std::to_string(mib) + "M"}, true);
  char line[256] = {};
  FILE* simOut = fdopen(sim.Out, "r");
  if (sim.Pid < 0 || simOut == nullptr || fgets(line, sizeof line, simOut) == nullptr) {
    std::fprintf(stderr, "bench_download: the simulator did not start\n");
    return 1;
  }
  const std::string port = std::string(line).substr(std::string(line).rfind(':') + 1, 5);
  const std::string portText = std::to_string(std::stoi(port));
  const std::string base = "http://127.0.0.1:" + portText;

  QTemporaryDir work;
  QDir::setCurrent(work.path());
  const std::string jar = work.filePath("cookies").toStdString();
  const std::string curlOut = work.filePath("curl.out").toStdString();

  const long baselineKiB = PeakKiB();
  std::vector<double> ours, theirs, shownMs;
  long curlPeakKiB = 0;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    {
      TSettings settings;
      settings.ServiceDomain = "0.0.1:" + portText;
      TMainForm form(settings);
      std::int64_t statusShownNs = 0;
      std::int64_t readoutShownNs = 0;
      QObject::connect(form.StatusBar1, &QStatusBar::messageChanged, [&](const QString& text) {
        if (text == QString::fromUtf8(status_text::Success)) statusShownNs = NowNs();
      });
      QObject::connect(form.Edit2, &QLineEdit::textChanged, [&] { readoutShownNs = NowNs(); });
      form.KovaroUrlEdit->setText(QString::fromStdString(base + "/audio/bench/Bench"));
      const std::int64_t start = NowNs();
      form.DownloadBtnClick();
      std::int64_t bodyEnd = 0;
      QObject::connect(form.Run(), &TDownloadRun::BodyCompleted, [&] { bodyEnd = NowNs(); });
      while (form.Busy()) app.processEvents(QEventLoop::WaitForMoreEvents);
      const double seconds = (NowNs() - start) / 1e9;
      const QFileInfo done(QStringLiteral("Pobrane Pliki/Bench.mp3"));
      if (form.StatusBar1->currentMessage() != QString::fromUtf8(status_text::Success) ||
          static_cast<std::uint64_t>(done.size()) != size) {
        std::fprintf(stderr, "bench_download: our download failed: %s\n",
                     qPrintable(form.StatusBar1->currentMessage()));
        ok = false;
        break;
      }
      ours.push_back(seconds);
      shownMs.push_back((std::max(statusShownNs, readoutShownNs) - bodyEnd) / 1e6);
      QFile::remove(done.filePath());
    }
    double curlSeconds = 0;
    long curlKiB = 0;
    ok = RunTimed({"curl", "-0", "-s", "-o", "/dev/null", "-c", jar, base + "/audio/bench/Bench"},
                  curlSeconds, curlKiB) &&
         RunTimed({"curl", "-0", "-s", "-b", jar, "-o", curlOut, base + "/pliki/bench"},
                  curlSeconds, curlKiB);
    if (!ok || QFileInfo(QString::fromStdString(curlOut)).size() != static_cast<qint64>(size)) {
      std::fprintf(stderr, "bench_download: curl failed\n");
      ok = false;
      break;
    }
    theirs.push_back(curlSeconds);
    curlPeakKiB = std::max(curlPeakKiB, curlKiB);
    QFile::remove(QString::fromStdString(curlOut));
    std::printf("round %d: KovaroDL %.3f s, curl %.3f s\n", round + 1, ours.back(), curlSeconds);
  }
  kill(sim.Pid, SIGTERM);
  waitpid(sim.Pid, nullptr, 0);
  fclose(simOut);
  if (!ok) return 1;

  const double ourSeconds = Median(ours);
  const double curlSeconds = Median(theirs);
  const long ourPeakKiB = PeakKiB();
  const double bodyMiB = static_cast<double>(size) / (1024 * 1024);
  std::printf("body: %.0f MiB, %d rounds (medians)\n", bodyMiB, rounds);
  std::printf("KovaroDL window: %.3f s (%.0f MiB/s)\n", ourSeconds, bodyMiB / ourSeconds);
  std::printf("curl -0:         %.3f s (%.0f MiB/s)\n", curlSeconds, bodyMiB / curlSeconds);
  std::printf("speed ours/curl: %.2f (goal >= 0.80)\n", curlSeconds / ourSeconds);
  std::printf(
      "peak memory: KovaroDL %.1f MiB (before downloading %.1f MiB; goal <= body + 64 = "
      "%.0f MiB), curl %.1f MiB\n",
      ourPeakKiB / 1024.0, baselineKiB / 1024.0, bodyMiB + 64, curlPeakKiB / 1024.0);
  std::printf(
      "final read-outs and status shown after the body's end: median %.1f ms, max %.1f ms "
      "(goal <= 100 ms)\n",
      Median(shownMs), *std::max_element(shownMs.begin(), shownMs.end()));
  return 0;
}
