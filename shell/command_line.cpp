#include "shell/command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/link_recognition.h"
#include "transfer/download_run.h"

namespace {

const char HelpText[] =
    "Użycie: kovarodl [LINK]\n"
    "        kovarodl --cli LINK...\n"
    "\n"
    "Bez --cli otwiera okno programu. Z --cli pobiera pliki spod podanych linków po kolei,\n"
    "bez okna, do folderu \"Pobrane Pliki\" w bieżącym katalogu; komunikaty i postęp\n"
    "(co sekundę) wypisuje na standardowe wyjście błędów. Ctrl+C przerywa pobieranie.\n"
    "\n"
    "Kody wyjścia:\n"
    "  0    wszystkie pliki pobrane w całości\n"
    "  1    co najmniej jeden link nierozpoznany albo plik niepobrany\n"
    "  2    błędne wywołanie (brak linków, nieznana opcja)\n"
    "  130  przerwane (Ctrl+C lub sygnał zakończenia)\n";

// The write end of the pipe that turns a signal into an event of the loop.
int SignalPipeWrite = -1;

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(SignalPipeWrite, &byte, 1);
}

// Turns SIGINT and SIGTERM into a flag and a call, for as long as it lives.
class TInterruptWatch {
 public:
  explicit TInterruptWatch(std::function<void()> onInterrupt)
      : OnInterrupt_(std::move(onInterrupt)) {
    if (::pipe2(Pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    SignalPipeWrite = Pipe_[1];
    Notifier_ = std::make_unique<QSocketNotifier>(Pipe_[0], QSocketNotifier::Read);
    QObject::connect(Notifier_.get(), &QSocketNotifier::activated, [this] {
      char bytes[16];
      while (::read(Pipe_[0], bytes, sizeof bytes) > 0) {
      }
      Interrupted_ = true;
      OnInterrupt_();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &SavedInt_);
    ::sigaction(SIGTERM, &action, &SavedTerm_);
  }
  ~TInterruptWatch() {
    if (Pipe_[0] < 0) return;
    ::sigaction(SIGINT, &SavedInt_, nullptr);
    ::sigaction(SIGTERM, &SavedTerm_, nullptr);
    Notifier_.reset();
    SignalPipeWrite = -1;
    ::close(Pipe_[0]);
    ::close(Pipe_[1]);
  }
  TInterruptWatch(const TInterruptWatch&) = delete;
  TInterruptWatch& operator=(const TInterruptWatch&) = delete;

  bool Interrupted() const { return Interrupted_; }

 private:
  std::function<void()> OnInterrupt_;
  int Pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> Notifier_;
  struct sigaction SavedInt_ {};
  struct sigaction SavedTerm_ {};
  bool Interrupted_ = false;
};

void Print(std::FILE* messages, const QString& text) {
  std::fputs(text.toUtf8().constData(), messages);
  std::fputc('\n', messages);
  std::fflush(messages);
}

// "4,5 MB z 9 MB | 50 % | 126 KB/s | 25,9487 s", from the latest figures of the run.
QString ProgressLine(const TRunProgress& progress, const TTickFigures& tick) {
  const kovaro::TProgressTexts shown = ProgressTextsOf(progress);
  const kovaro::TTimerTexts timed = TimerTextsOf(tick);
  return QString::fromStdString("  " + shown.Megabytes + " | " + shown.Percent + " | " +
                                timed.Speed + " | " + timed.Remaining);
}

}  // namespace

bool IsCommandLineRun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cli") == 0 || std::strcmp(argv[i], "--help") == 0 ||
        std::strcmp(argv[i], "-h") == 0) {
      return true;
    }
  }
  return false;
}

int RunCommandLine(const QStringList& arguments, const TSettings& settings, std::FILE* messages) {
  QStringList links;
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
      std::fputs(HelpText, stdout);
      return ceAllArrived;
    }
    if (argument == QLatin1String("--cli")) continue;
    if (argument.startsWith(QLatin1Char('-'))) {
      Print(messages, QStringLiteral("Nieznana opcja: %1").arg(argument));
      std::fputs(HelpText, messages);
      return ceUsage;
    }
    links << argument;
  }
  if (links.isEmpty()) {
    std::fputs(HelpText, messages);
    return ceUsage;
  }

  TDownloadRun* current = nullptr;
  TInterruptWatch interrupt([&current] {
    if (current != nullptr) current->Abort();
  });
  int failures = 0;
  for (const QString& link : links) {
    if (interrupt.Interrupted()) break;
    Print(messages, link);
    const TLinkParts parts = RecogniseLink(link.toStdString(), settings.ServiceDomain);
    if (!parts.Recognised) {
      Print(messages, QStringLiteral("Nie rozpoznano linku do pliku."));
      ++failures;
      continue;
    }
    TDownloadRun run(RunInputFor(link.toStdString(), parts, settings));
    current = &run;

    QEventLoop loop;
    TRunEnd end = TRunEnd::Failure;
    QObject::connect(&run, &TDownloadRun::StatusChanged, &loop,
                     [messages](const QString& text) { Print(messages, text); });
    QObject::connect(&run, &TDownloadRun::Finished, &loop, [&](TRunEnd how, const QString& text) {
      end = how;
      if (!text.isEmpty()) Print(messages, text);
      loop.quit();
    });
    QTimer tick;
    tick.setInterval(1000);
    // Nothing is shown between two lines, so the figures are read only when a line is printed:
    // the speed's first, so the megabytes never trail it.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      const std::optional<TTickFigures> figures = run.Tick();
      if (!figures) return;
      if (const std::optional<TRunProgress> progress = run.Progress()) {
        Print(messages, ProgressLine(*progress, *figures));
      }
    });
    tick.start();
    run.Start();
    loop.exec();
    current = nullptr;
    if (end != TRunEnd::Success) ++failures;
  }
  if (interrupt.Interrupted()) {
    Print(messages, QStringLiteral("Przerwano."));
    return ceInterrupted;
  }
  return failures == 0 ? ceAllArrived : ceSomeFailed;
}
