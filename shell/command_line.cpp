#include "shell/command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/tls.h"
#include "shell/download_queue.h"
#include "shell/native_host.h"
#include "shell/progress_printer.h"
#include "shell/queue_runner.h"
#include "shell/settings_config.h"
#include "transfer/hand_over.h"
#include "transfer/link_recognition.h"

namespace {

QString Tr(const char* source) { return QCoreApplication::translate("CommandLine", source); }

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

void PrintLine(std::FILE* out, const QString& text) {
  std::fputs(text.toUtf8().constData(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void PrintWrong(std::FILE* out, const QString& fault) {
  PrintLine(
      out,
      Tr(QT_TRANSLATE_NOOP("CommandLine", "kovarodl: %1 (zobacz: kovarodl --help)")).arg(fault));
}

// Reads a list of links, one a line, blank lines and lines starting with "#" skipped. A line too
// long to be a link is kept only so far as still tells it is none; the rest is never held.
// False when the list cannot be read.
bool ReadList(const QString& name, std::FILE* input, QStringList& links) {
  QFile file;
  const bool opened = name == QLatin1String("-")
                          ? file.open(input, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)
                          : (file.setFileName(name), file.open(QIODevice::ReadOnly));
  if (!opened) return false;
  // With its line break, a line of one byte beyond the limit still comes whole.
  constexpr qint64 piece = static_cast<qint64>(MaxLinkBytes) + 2;
  while (!file.atEnd()) {
    const QByteArray raw = file.readLine(piece);
    if (file.error() != QFileDevice::NoError) return false;
    const bool whole = raw.endsWith('\n') || file.atEnd();
    while (!whole && !file.atEnd() && !file.readLine(piece).endsWith('\n')) {
      if (file.error() != QFileDevice::NoError) return false;
    }
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(QLatin1Char('#')) || (whole && line.isEmpty())) continue;
    // Untrimmed, a cut line stays longer than any link.
    links << (whole ? line : QString::fromUtf8(raw));
  }
  return file.error() == QFileDevice::NoError;
}

// The figures of the current download, pulled on the front end's own timers: a tick a second
// for the speed and the megabytes, and a terminal's redraws. Nothing wakes this thread per read.
class TFigureTimers {
 public:
  // figures: the one download's, or the running ones' together.
  TFigureTimers(std::function<TProgressSnapshot()> figures, TProgressPrinter& printer)
      : Figures_(std::move(figures)), Printer_(printer) {
    Tick_.setInterval(1000);
    QObject::connect(&Tick_, &QTimer::timeout, [this] {
      // The speed first, then the megabytes, so these never trail it.
      const TProgressSnapshot figures = Figures_();
      Pull();
      if (figures.Timed()) Printer_.SetTick(figures);
    });
    Redraw_.setInterval(1000 / TProgressPrinter::RedrawsPerSecond);
    QObject::connect(&Redraw_, &QTimer::timeout, [this] {
      Pull();
      Printer_.Redraw();
    });
    Tick_.start();
    if (Printer_.Terminal()) Redraw_.start();
  }

  // Hands the latest figures to the printer; returns the file's bytes that arrived in this run.
  std::int64_t Pull() {
    const TProgressSnapshot progress = Figures_();
    if (!progress.Begun) return 0;
    Printer_.SetFigures(progress);
    return progress.Position - progress.Earlier;
  }

 private:
  std::function<TProgressSnapshot()> Figures_;
  TProgressPrinter& Printer_;
  QTimer Tick_;
  QTimer Redraw_;
};

struct TDownloadEnd {
  TRunOutcome Outcome{TOutcomeKind::okAborted};
  // The file's bytes that arrived in this run.
  std::int64_t Bytes = 0;
};

// One download through the runner, on a loop of its own until the run ends; returns its end.
TDownloadEnd Download(TQueueRunner& runner, const QString& link, const QString& folder, bool quiet,
                      TProgressPrinter& printer) {
  QEventLoop loop;
  // Owns this download's connections: they go when it returns.
  QObject scope;
  TDownloadEnd end;
  printer.Reset();
  QObject::connect(&runner, &TQueueRunner::StatusChanged, &scope,
                   [&printer](const QString& text) { printer.Line(text); });
  QObject::connect(&runner, &TQueueRunner::FileNamed, &scope,
                   [&printer](const QString& name) { printer.SetName(name); });
  TFigureTimers figures([&runner] { return runner.Snapshot(); }, printer);
  QObject::connect(&runner, &TQueueRunner::BodyCompleted, &scope, [&] {
    figures.Pull();
    printer.BodyEnded();
  });
  QObject::connect(&runner, &TQueueRunner::RunEnded, &scope,
                   [&](const TRunOutcome& outcome, const QString& text) {
                     end = {outcome, figures.Pull()};
                     printer.RunEnded();
                     if (!text.isEmpty()) {
                       const bool failed = ExitCodeOf(outcome) != ceAllArrived;
                       printer.Line(quiet && failed ? link + QStringLiteral(": ") + text : text,
                                    failed);
                     }
                     loop.quit();
                   });
  runner.Start(runner.Queue().Add(link, folder));
  if (runner.Busy()) loop.exec();
  return end;
}

// The links of the arguments, then of the lists; an exit code when there is nothing to do.
std::optional<int> CollectLinks(const TCommandLineCall& call, std::FILE* messages, std::FILE* input,
                                QStringList& links) {
  links = call.Links;
  for (const QString& list : call.Lists) {
    if (!ReadList(list, input, links)) {
      PrintLine(
          messages,
          Tr(QT_TRANSLATE_NOOP("CommandLine", "Nie można odczytać listy linków: %1")).arg(list));
      return ceGenericFailure;
    }
  }
  if (!links.isEmpty()) return std::nullopt;
  if (call.Lists.isEmpty()) {
    PrintWrong(messages, Tr(QT_TRANSLATE_NOOP("CommandLine", "brak linków")));
    return ceUsage;
  }
  PrintLine(messages, Tr(QT_TRANSLATE_NOOP("CommandLine", "Brak linków do pobrania.")));
  return ceGenericFailure;
}

// The trust of --ca-certificate and --no-check-certificate; an exit code when the file of
// certificates cannot be read or holds none. Not checking is said every time, whatever -q says.
std::optional<int> ApplyTrust(const TCommandLineCall& call, TSettings& settings,
                              std::FILE* messages) {
  if (!call.CaCertificate.isEmpty()) {
    const std::string path = QFile::encodeName(call.CaCertificate).toStdString();
    // A file without a certificate would trust no server, and every download would fail alike.
    const int certificates = CertificatesInFile(path);
    if (certificates <= 0) {
      PrintWrong(
          messages,
          Tr(certificates < 0
                 ? QT_TRANSLATE_NOOP("CommandLine", "nie można odczytać pliku certyfikatów „%1”")
                 : QT_TRANSLATE_NOOP("CommandLine", "plik „%1” nie zawiera żadnego certyfikatu"))
              .arg(call.CaCertificate));
      return ceUsage;
    }
    settings.Run.Trust.CaFile = path;
  }
  if (call.NoCheckCertificate) {
    settings.Run.Trust.Verify = false;
    PrintLine(messages, Tr(QT_TRANSLATE_NOOP("CommandLine",
                                             "Uwaga: certyfikaty serwerów nie są sprawdzane "
                                             "(--no-check-certificate): każdy może się pod nie "
                                             "podszyć.")));
  }
  return std::nullopt;
}

// What a list of links came to, told at its end: the counts, then each link that failed.
struct TTally {
  int Done = 0;
  int Failed = 0;
  std::int64_t Bytes = 0;
  // "Nie pobrano LINK: REASON", one a failed link.
  QStringList Failures;

  void Fail(const QString& link, const QString& reason) {
    ++Failed;
    Failures << Tr(QT_TRANSLATE_NOOP("CommandLine", "Nie pobrano %1: %2")).arg(link, reason);
  }
};

QString SummaryText(const TTally& tally, std::int64_t milliseconds) {
  const QLocale locale = QLocale::system();
  const double seconds = static_cast<double>(milliseconds) / 1000;
  const double megabytes = static_cast<double>(tally.Bytes) / kovaro::BytesPerMegabyte;
  return QCoreApplication::translate("CommandLine",
                                     "Pobrano: %n plików, %1 w %2 s (%3 MB/s); niepowodzenia: %4",
                                     nullptr, tally.Done)
      .arg(QString::fromStdString(SizeText(tally.Bytes)), locale.toString(seconds, 'f', 1),
           locale.toString(seconds > 0 ? megabytes / seconds : 0.0, 'f', 2))
      .arg(tally.Failed);
}

// One link of the list, counted in tally: its exit code, or nothing when it was aborted.
std::optional<int> DownloadLink(TQueueRunner& runner, const QString& link,
                                const TCommandLineCall& call, const TSettings& settings,
                                TProgressPrinter& printer, TTally& tally) {
  printer.Line(link);
  if (!RecogniseLink(link.toStdString(), settings.ServiceDomain).Recognised()) {
    const QString unknown = Tr(QT_TRANSLATE_NOOP("CommandLine", "Nie rozpoznano linku do pliku."));
    printer.Line(call.Quiet ? link + QStringLiteral(": ") + unknown : unknown, true);
    tally.Fail(link, unknown);
    return ceGenericFailure;
  }
  const QString folder = call.Folder.isEmpty() ? DownloadFolder() : call.Folder;
  const TDownloadEnd end = Download(runner, link, folder, call.Quiet, printer);
  tally.Bytes += end.Bytes;
  if (end.Outcome.Kind == TOutcomeKind::okAborted) return std::nullopt;
  const int code = ExitCodeOf(end.Outcome);
  if (OutcomeEndOf(end.Outcome.Kind) == oeDone) {
    ++tally.Done;
  } else if (code != ceAllArrived) {
    tally.Fail(link, QString::fromStdString(OutcomeText(end.Outcome)));
  }
  return code;
}

// The links of the list that are links of the service go into the queue; the others fail at
// once, each told as in turn.
void QueueLinks(TQueueRunner& runner, const QStringList& links, const TCommandLineCall& call,
                const TSettings& settings, TProgressPrinter& printer, TTally& tally, int& code) {
  const QString folder = call.Folder.isEmpty() ? DownloadFolder() : call.Folder;
  for (const QString& link : links) {
    if (RecogniseLink(link.toStdString(), settings.ServiceDomain).Recognised()) {
      runner.Queue().Add(link, folder);
      continue;
    }
    const QString unknown = Tr(QT_TRANSLATE_NOOP("CommandLine", "Nie rozpoznano linku do pliku."));
    printer.Line(link + QStringLiteral(": ") + unknown, true);
    tally.Fail(link, unknown);
    code = CombineExitCodes(code, ceGenericFailure);
  }
}

// Up to call.Concurrent links at once: one progress line for them together, a line for each
// file's end; the combined exit code, or nothing when interrupted.
void DownloadTogether(TQueueRunner& runner, const QStringList& links, const TCommandLineCall& call,
                      const TSettings& settings, TProgressPrinter& printer, TTally& tally,
                      int& code) {
  QueueLinks(runner, links, call, settings, printer, tally, code);
  if (runner.Queue().NextWaiting() < 0) return;
  QEventLoop loop;
  QObject scope;
  printer.Reset();
  TFigureTimers figures([&runner] { return runner.RunningSnapshot(); }, printer);
  const auto showCount = [&runner, &printer] {
    printer.SetName(Tr(QT_TRANSLATE_NOOP("CommandLine", "Pobierane pliki: %1"))
                        .arg(runner.RunningIds().size()));
  };
  QObject::connect(&runner, &TQueueRunner::RunStarting, &scope, showCount);
  QObject::connect(&runner, &TQueueRunner::RunEnded, &scope,
                   [&](const TRunOutcome& outcome, const QString& text, std::uint64_t id) {
                     const TProgressSnapshot ended = runner.Snapshot(id);
                     tally.Bytes += ended.Begun ? ended.Position - ended.Earlier : 0;
                     showCount();
                     if (outcome.Kind == TOutcomeKind::okAborted) return;
                     const int end = ExitCodeOf(outcome);
                     code = CombineExitCodes(code, end);
                     const QString link =
                         runner.Queue().Entries().at(runner.Queue().IndexOf(id)).Link;
                     if (OutcomeEndOf(outcome.Kind) == oeDone) {
                       ++tally.Done;
                     } else if (end != ceAllArrived) {
                       tally.Fail(link, text);
                     }
                     printer.Line(link + QStringLiteral(": ") + text, end != ceAllArrived);
                   });
  QObject::connect(&runner, &TQueueRunner::BatchEnded, &loop, &QEventLoop::quit);
  runner.SetMaxRunning(call.Concurrent);
  runner.StartQueue();
  if (runner.Busy()) loop.exec();
  // The figures of downloads that have all ended tell nothing more.
  printer.Clear();
}

// Each link in turn through a queue kept in memory, or several at once; the combined exit code.
int DownloadAll(const QStringList& links, const TCommandLineCall& call, const TSettings& settings,
                std::FILE* messages) {
  TProgressPrinter printer(messages, call.Quiet);
  // The heads the runs' clients trace on the tries' threads, printed on this one in their order.
  // Made before the runner: its runs, which post to it, end first.
  THandOver heads;
  TSettings traced = settings;
  if (call.Verbose) {
    traced.Run.Trace = [&heads, &printer](const std::string& head) {
      heads.Post([&printer, head] { printer.Head(head); });
    };
  }
  TDownloadQueue queue;
  TQueueRunner runner(queue, traced);
  TInterruptWatch interrupt([&runner] { runner.Abort(); });
  QElapsedTimer clock;
  clock.start();
  TTally tally;
  int code = ceAllArrived;
  if (call.Concurrent > 1) {
    DownloadTogether(runner, links, call, settings, printer, tally, code);
  } else {
    for (const QString& link : links) {
      if (interrupt.Interrupted()) break;
      if (const std::optional<int> end = DownloadLink(runner, link, call, settings, printer, tally))
        code = CombineExitCodes(code, *end);
    }
  }
  if (links.size() > 1 || !call.Lists.isEmpty()) {
    printer.Line(SummaryText(tally, clock.elapsed()));
    for (const QString& failure : tally.Failures) printer.Line(failure);
  }
  if (interrupt.Interrupted()) {
    printer.Line(Tr(QT_TRANSLATE_NOOP("CommandLine", "Przerwano.")), true);
    return ceInterrupted;
  }
  return code;
}

// The manifests point at this very binary, so a browser starts the copy the user ran.
int InstallBrowserHostForUser(std::FILE* messages) {
  QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (configHome.isEmpty()) configHome = QDir::homePath() + QStringLiteral("/.config");
  QString failed;
  const std::optional<QStringList> written = InstallBrowserHost(
      QCoreApplication::applicationFilePath(), configHome, QDir::homePath(), failed);
  if (!written) {
    PrintLine(
        messages,
        Tr(QT_TRANSLATE_NOOP("CommandLine", "kovarodl: nie można zapisać pliku %1")).arg(failed));
    return ceGenericFailure;
  }
  for (const QString& path : *written) {
    PrintLine(
        stdout,
        Tr(QT_TRANSLATE_NOOP("CommandLine", "Zapisano manifest hosta przeglądarki: %1")).arg(path));
  }
  return ceAllArrived;
}

}  // namespace

int RunCommandLine(const QStringList& arguments, const TSettings& settings, std::FILE* messages,
                   std::FILE* input) {
  return RunCommandLine(ParseCall(arguments), settings, messages, input);
}

int RunCommandLine(const TCommandLineCall& call, const TSettings& settings, std::FILE* messages,
                   std::FILE* input) {
  switch (call.Mode) {
    case TCommandLineCall::cmHelp:
      std::fputs(HelpText().toUtf8().constData(), stdout);
      return ceAllArrived;
    case TCommandLineCall::cmVersion:
      std::printf("%s %s\n", kovaro::config::ApplicationName, kovaro::config::Version);
      return ceAllArrived;
    case TCommandLineCall::cmInstallBrowserHost:
      return InstallBrowserHostForUser(messages);
    case TCommandLineCall::cmWrong:
      PrintWrong(messages, call.Fault);
      return ceUsage;
    case TCommandLineCall::cmWindow:
    case TCommandLineCall::cmCommandLine:
      break;
  }

  QStringList links;
  if (const std::optional<int> nothingToDo = CollectLinks(call, messages, input, links))
    return *nothingToDo;
  if (!call.OutputDocument.isEmpty() && links.size() > 1) {
    PrintWrong(messages, Tr(QT_TRANSLATE_NOOP("CommandLine", "z -O tylko jeden link")));
    return ceUsage;
  }
  TSettings trusted = settings;
  if (const std::optional<int> untrusted = ApplyTrust(call, trusted, messages)) return *untrusted;
  ApplyRunOptions(call, trusted);
  if (!call.Folder.isEmpty()) QDir().mkpath(call.Folder);
  return DownloadAll(links, call, trusted, messages);
}
