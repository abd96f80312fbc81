// Hand-overs to a busy window with a long queue: the real window (offscreen) holds a queue of
// ENTRIES links and downloads a slow file while SENDERS later copies of the program, started at
// once, hand it LINKS links between them. Prints how long the window took to start, how long the
// hand-overs took, the links per second and the longest stall of the window's event loop; exits
// 0 only when every sender ended with 0 and the queue file holds every link handed over.
//   kovaro_handover [LINKS] [SENDERS] [ENTRIES]     (defaults 3000 10 100000)
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "shell/download_queue.h"
#include "shell/main_window.h"
#include "shell/program_main.h"
#include "shell/settings_config.h"
#include "shell/single_instance.h"
#include "tests/support/sim_downloads.h"
#include "tests/support/window_controls.h"
#include "tools/service_sim/service_sim.h"

namespace {

// A queue file of count finished entries, as a long-used window leaves it.
bool WriteLongQueue(const QString& path, int count, std::uint16_t port) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QString folder = QDir::current().filePath(QStringLiteral("Pobrane Pliki"));
  QByteArray text = "{\"entries\":[";
  for (int i = 0; i < count; ++i) {
    const QString link =
        sim_downloads::Link(port, QStringLiteral("audio"), QStringLiteral("old%1").arg(i),
                            QStringLiteral("Stary_%1").arg(i));
    text +=
        (i == 0 ? "\n" : ",\n") + QStringLiteral(R"({"id":%1,"link":"%2","folder":"%3",)"
                                                 R"("state":"done","kind":"success","size":%4})")
                                      .arg(i + 1)
                                      .arg(link, folder)
                                      .arg(4000000 + i)
                                      .toUtf8();
  }
  text += "\n]}\n";
  return file.write(text) == text.size();
}

// The longest gap between the turns of a 10 ms timer, beyond its interval.
class TStallMeter : public QObject {
 public:
  TStallMeter() {
    Timer_.setInterval(10);
    Timer_.setTimerType(Qt::PreciseTimer);
    connect(&Timer_, &QTimer::timeout, this,
            [this] { Longest_ = std::max(Longest_, Clock_.restart() - Timer_.interval()); });
  }
  void Start() {
    Longest_ = 0;
    Clock_.start();
    Timer_.start();
  }
  qint64 LongestMs() const { return Longest_; }

 private:
  QTimer Timer_;
  QElapsedTimer Clock_;
  qint64 Longest_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int links = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int senders = std::max(1, argc > 2 ? std::atoi(argv[2]) : 10);
  const int entries = argc > 3 ? std::atoi(argv[3]) : 100000;

  QTemporaryDir work;
  QDir::setCurrent(work.path());
  const QString runtime = work.filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  // Slow enough that the first download outlasts every hand-over.
  kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{1024, 50});
  sim.AddGenerated("slow-busy", 4000000);
  const std::uint16_t port = sim.Start(0);
  TSettings settings = sim_downloads::Settings(port);
  settings.QueueFile = work.filePath(QStringLiteral("state/kovarodl/KovaroDL.queue"));
  if (port == 0 || !WriteLongQueue(settings.QueueFile, entries, port)) {
    std::fprintf(stderr, "handover: cannot set up\n");
    return 1;
  }

  TSingleInstanceGuard guard(QString::fromUtf8(kovaro::config::ApplicationName), runtime);
  guard.Listen();
  QElapsedTimer clock;
  clock.start();
  auto form = std::make_unique<TMainForm>(settings);
  // One download at a time: the links handed over wait behind the slow one, as the test means.
  Control<QComboBox>(*form, "AtOnceBox")->setCurrentIndex(0);
  TakeHandOvers(guard, *form);
  form->show();
  const qint64 startMs = clock.elapsed();
  form->AcceptLink(sim_downloads::Link(port, QStringLiteral("audio"), QStringLiteral("slow-busy"),
                                       QStringLiteral("Zajety")));
  Control<QPushButton>(*form, "DownloadBtn")->click();
  if (!form->Busy() || form->Queue().Count() != entries + 1) {
    std::fprintf(stderr, "handover: the window did not start its download\n");
    return 1;
  }
  if (!QTest::qWaitFor([&] { return !form->Queue().SavePending(); }, 60000)) {
    std::fprintf(stderr, "handover: the window did not save its queue\n");
    return 1;
  }

  QStringList handed;
  std::vector<std::unique_ptr<QProcess>> processes;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("KOVARODL_SIM_PORT"), QString::number(port));
  TStallMeter stalls;
  clock.restart();
  for (int s = 0; s < senders; ++s) {
    QStringList own;
    for (int i = s; i < links; i += senders)
      own << sim_downloads::Link(port, QStringLiteral("audio"), QStringLiteral("new%1").arg(i),
                                 QStringLiteral("Nowy_%1").arg(i));
    handed << own;
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(KOVARODL_SIM_EXE), own);
    processes.push_back(std::move(process));
  }
  // Starting the senders holds up this loop, not the window's work.
  stalls.Start();
  const bool ended = QTest::qWaitFor(
      [&] {
        return std::all_of(processes.begin(), processes.end(),
                           [](const auto& p) { return p->state() == QProcess::NotRunning; });
      },
      300000);
  const qint64 handMs = clock.elapsed();
  const qint64 stallMs = stalls.LongestMs();
  int failedSenders = 0;
  for (const auto& process : processes)
    failedSenders += process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0;

  // The queue file as a kill -9 would leave it now: every acknowledged link must be in it.
  TDownloadQueue stored(settings.QueueFile);
  stored.Load();
  QSet<QString> kept;
  for (const TDownloadQueue::TEntry& entry : stored.Entries()) kept.insert(entry.Link);
  const auto lost = std::count_if(handed.begin(), handed.end(),
                                  [&kept](const QString& link) { return !kept.contains(link); });
  form.reset();

  std::printf("window with %d entries: shown in %.1f s\n", entries, startMs / 1000.0);
  std::printf("%d links from %d senders: %s in %.1f s (%.0f links/s), %d senders failed\n", links,
              senders, ended ? "all ended" : "NOT all ended", handMs / 1000.0,
              links * 1000.0 / std::max<qint64>(handMs, 1), failedSenders);
  std::printf("links missing from the queue file: %lld\n", static_cast<long long>(lost));
  std::printf("longest stall of the window's event loop: %lld ms\n",
              static_cast<long long>(stallMs));
  const bool passed = ended && failedSenders == 0 && lost == 0;
  std::printf("%s\n", passed ? "passed" : "FAILED");
  return passed ? 0 : 1;
}
