// Soak: many downloads in a row through one window, as a user would make them, from the
// simulator running as a separate process (so the figures are the window's alone). Every file
// must be byte-identical; open descriptors and resident memory must stay flat from the 20th
// download on. Prints the figures; exit code 0 only when all of it holds.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/reliability/window_driver.h"
#include "tests/support/sim_downloads.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/status_texts.h"

using namespace reliability;

namespace {

constexpr int DefaultDownloads = 200;
// The 20th download's sample is the baseline, stored at index SteadyFrom - 1 = 19; the count from
// argv is raised to at least SteadyFrom + 1 = 21 so that sample always exists.
constexpr int SteadyFrom = 20;
// Allowed spread between the lowest and highest resident memory from the baseline on: 10240 KiB.
constexpr std::int64_t RssToleranceKiB = 10 * 1024;
// Each key is served at this size, 1572864 bytes, and the expected digest is built from the same
// size.
constexpr std::uint64_t FileSize = 1536 * 1024;

// Every framing the window meets: length, a redirection, chunked, read until close.
const char* const Keys[] = {"soak-length", "redirect-soak", "chunked-soak", "nolength-soak"};

QByteArray Digest(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// One reading, taken after each download whether it succeeded or not.
struct TSample {
  int Download = 0;
  int Fds = 0;
  std::int64_t RssKiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  // A count of 5, or text that atoi reads as 0, becomes 21.
  const int downloads = argc > 1 ? std::max(SteadyFrom + 1, std::atoi(argv[1])) : DefaultDownloads;

  // The first argument "0" goes first, then one "key=size" pair per key, such as
  // "soak-length=1572864".
  QStringList simArguments{QStringLiteral("0")};
  std::map<std::string, QByteArray> expected;
  for (const char* key : Keys) {
    simArguments << QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(FileSize);
    expected[key] = Digest(sim_downloads::Generated(key, FileSize));
  }
  QProcess sim;
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(QStringLiteral(KOVARO_SIM_PROGRAM), simArguments);
  // The port is read from the simulator's first output line, so nothing can go on until it prints.
  if (!sim.waitForReadyRead(10000)) {
    std::fprintf(stderr, "soak: the simulator did not start\n");
    return 1;
  }
  const QString first = QString::fromUtf8(sim.readLine());
  // The first colon followed by digits gives the port, so a line holding ":41234" yields 41234; no
  // match gives 0, and the simulator is killed.
  const QRegularExpressionMatch match = QRegularExpression(QStringLiteral(":(\\d+)")).match(first);
  const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
  if (port == 0) {
    std::fprintf(stderr, "soak: no port in \"%s\"\n", qPrintable(first));
    sim.kill();
    sim.waitForFinished();
    return 1;
  }

  QTemporaryDir work;
  const QString cwd = QDir::currentPath();
  // The downloads land under the temporary directory, and the old directory is put back once the
  // window is gone.
  QDir::setCurrent(work.path());
  const TSettings settings = sim_downloads::Settings(port);
  std::vector<TSample> samples;
  int wrong = 0;
  {
    // The window is scoped so it is destroyed, closing its descriptors, before the simulator is
    // stopped.
    TMainForm form(settings);
    for (int n = 1; n <= downloads; ++n) {
      // Downloads cycle through the four framings: 1 and 5 use "soak-length", 2 and 6
      // "redirect-soak".
      const char* key = Keys[(n - 1) % std::size(Keys)];
      const QString title = QStringLiteral("plik_%1").arg(n);
      const TWindowOutcome outcome = RunOnce(
          form, sim_downloads::Link(port, QStringLiteral("audio"), QLatin1String(key), title),
          60000);
      // The code expects the title "plik_N" to be saved as "plik N.mp3".
      const QString path = DownloadFolderPath() + QStringLiteral("/plik %1.mp3").arg(n);
      QFile file(path);
      // The checks short-circuit, so the file is opened and hashed only when the status, idle
      // state and leftover parts are already right.
      const bool identical = outcome.Status == QString::fromUtf8(status_text::Success) &&
                             outcome.Idle && outcome.PartsLeft.isEmpty() &&
                             file.open(QIODevice::ReadOnly) &&
                             Digest(file.readAll()) == expected[key];
      file.close();
      // Each file is removed after its check, so the downloads do not pile up on disk.
      QFile::remove(path);
      if (!identical) {
        ++wrong;
        std::printf("download %d (%s): %s%s\n", n, key, qPrintable(outcome.Status),
                    outcome.Idle ? "" : " (window not idle)");
      }
      samples.push_back({n, OpenFdCount(), RssKiB()});
    }
  }
  QDir::setCurrent(cwd);
  sim.terminate();
  sim.waitForFinished(5000);

  const TSample& steady = samples[SteadyFrom - 1];
  int maxFds = steady.Fds;
  std::int64_t minRss = steady.RssKiB;
  std::int64_t maxRss = steady.RssKiB;
  for (std::size_t i = SteadyFrom - 1; i < samples.size(); ++i) {
    maxFds = std::max(maxFds, samples[i].Fds);
    minRss = std::min(minRss, samples[i].RssKiB);
    maxRss = std::max(maxRss, samples[i].RssKiB);
  }
  std::printf("download   open fds   RSS (MiB)\n");
  for (const TSample& s : samples) {
    if (s.Download == 1 || s.Download % 20 == 0 || s.Download == downloads) {
      std::printf("%8d   %8d   %9.1f\n", s.Download, s.Fds, static_cast<double>(s.RssKiB) / 1024);
    }
  }
  // No reading from the baseline on may exceed it, and the last must equal it; a dip in between is
  // tolerated.
  const bool fdsFlat = maxFds == steady.Fds && samples.back().Fds == steady.Fds;
  const bool rssFlat = maxRss - minRss <= RssToleranceKiB;
  std::printf("files byte-identical: %d of %d\n", downloads - wrong, downloads);
  std::printf("open fds from download %d on: %d..%d (%s)\n", SteadyFrom, steady.Fds, maxFds,
              fdsFlat ? "flat" : "GROWING");
  std::printf("RSS from download %d on: %.1f..%.1f MiB, spread %.1f MiB (%s, limit 10 MiB)\n",
              SteadyFrom, static_cast<double>(minRss) / 1024, static_cast<double>(maxRss) / 1024,
              static_cast<double>(maxRss - minRss) / 1024, rssFlat ? "flat" : "GROWING");
  const bool held = wrong == 0 && fdsFlat && rssFlat;
  std::printf("soak: %s\n", held ? "held" : "FAILED");
  return held ? 0 : 1;
}
