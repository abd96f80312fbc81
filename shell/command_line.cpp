#include "shell/command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/download_queue.h"
#include "shell/outside_link.h"
#include "shell/queue_runner.h"
#include "shell/settings_config.h"
#include "transfer/link_recognition.h"

namespace {

QString Tr(const char* source) { return QCoreApplication::translate("CommandLine", source); }

// Texts are translated where printed; the help in one piece so a translation can reflow it.
const char HelpText[] = QT_TRANSLATE_NOOP(
    "CommandLine",
    "Użycie: kovarodl [LINK...]\n"
    "        kovarodl [--cli] [-q] [-P FOLDER] [-i PLIK] [--ca-certificate PLIK]\n"
    "                 [--no-check-certificate] [--] LINK...\n"
    "\n"
    "Bez opcji otwiera okno programu (albo przekazuje linki oknu, które już działa).\n"
    "Z --cli pobiera pliki spod podanych linków po kolei, bez okna, do folderu\n"
    "\"Pobrane Pliki\" w bieżącym katalogu; komunikaty i postęp wypisuje na standardowe\n"
    "wyjście błędów. Ctrl+C przerywa pobieranie; plik częściowy zostaje do wznowienia.\n"
    "\n"
    "Opcje (wszystkie poza --version i --help włączają --cli):\n"
    "  --cli        pobieranie bez okna\n"
    "  -i PLIK      linki z pliku, po jednym w wierszu (puste i zaczynające się od #\n"
    "               pomija); -i - czyta standardowe wejście\n"
    "  -P FOLDER    zapis do FOLDERU (tworzonego, gdy go nie ma) zamiast \"Pobrane Pliki\"\n"
    "  -q           wypisuje tylko niepowodzenia\n"
    "  --ca-certificate PLIK\n"
    "               serwerom https:// ufa, gdy ich certyfikat poświadcza któryś\n"
    "               z certyfikatów PLIKU (PEM), zamiast magazynu zaufanych certyfikatów\n"
    "               systemu\n"
    "  --no-check-certificate\n"
    "               nie sprawdza certyfikatów serwerów https:// (niebezpieczne)\n"
    "  --version    wersja programu\n"
    "  -h, --help   ta pomoc\n"
    "  --           koniec opcji: dalej same linki\n"
    "\n"
    "Kody wyjścia (przy kilku niepowodzeniach, poza 0 i 1, wygrywa najniższy):\n"
    "  0    wszystkie pliki pobrane w całości\n"
    "  1    błąd ogólny (między innymi tekst, który nie jest linkiem do pliku w serwisie)\n"
    "  2    błędne wywołanie (brak linków, nieznana opcja)\n"
    "  3    nie można zapisać pliku (brak miejsca, brak folderu, plik już pobierany)\n"
    "  4    błąd sieci (brak połączenia, brak odpowiedzi, przekroczony czas, przerwany transfer)\n"
    "  5    nieprawidłowy certyfikat serwera albo nieudane bezpieczne połączenie\n"
    "  7    błąd protokołu (uszkodzona albo niechciana odpowiedź)\n"
    "  8    serwer odpowiedział błędem (także \"nie odnaleziono pliku\")\n"
    "  130  przerwane (Ctrl+C lub sygnał zakończenia); wygrywa z każdym innym kodem\n");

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

// Status texts and progress on messages. On a terminal the progress is one line redrawn in
// place a few times a second and cleared before anything else is printed; elsewhere it is a
// plain line every few seconds. Quiet prints failures only.
class TProgressPrinter {
 public:
  // Redraws a second on a terminal; ticks between plain lines elsewhere.
  static constexpr int RedrawsPerSecond = 4;
  static constexpr int SecondsPerPlainLine = 5;

  TProgressPrinter(std::FILE* out, bool quiet)
      : Out_(out), Terminal_(::isatty(::fileno(out)) == 1), Quiet_(quiet) {}

  bool Terminal() const { return Terminal_; }

  // A status text, or a failure, which quiet prints too.
  void Line(const QString& text, bool failure = false) {
    if (Quiet_ && !failure) return;
    Clear();
    std::fputs(text.toUtf8().constData(), Out_);
    std::fputc('\n', Out_);
    std::fflush(Out_);
  }

  // The latest figures of the body: the one place that reads them.
  void SetFigures(const TProgressSnapshot& progress) {
    Figures_ = progress;
    HaveFigures_ = Changed_ = true;
  }
  // The one-second tick's figures (speed and remaining time).
  void SetTick(const TProgressSnapshot& tick) {
    Timed_ = TimerTextsOf(tick);
    if (!Terminal_ && ++Ticks_ % SecondsPerPlainLine == 0) Show();
  }
  // A terminal's redraw.
  void Redraw() {
    if (Terminal_) Show();
  }
  // The body is complete: a terminal shows its figures at once, whatever the pace.
  void BodyEnded() { Redraw(); }
  // The run has ended: elsewhere its last figures are told once, a terminal's line goes.
  void RunEnded() {
    if (!Terminal_ && Changed_) Show();
    Clear();
  }
  // A new download: no figures yet.
  void Reset() {
    Clear();
    HaveFigures_ = Changed_ = false;
    Timed_ = {};
    Ticks_ = 0;
  }
  void Clear() {
    if (!Drawn_) return;
    std::fputs("\r\x1b[K", Out_);
    std::fflush(Out_);
    Drawn_ = false;
  }

 private:
  void Show() {
    if (Quiet_ || !HaveFigures_) return;
    Changed_ = false;
    const kovaro::TProgressTexts shown = ProgressTextsOf(Figures_);
    std::string line = "  " + shown.Megabytes + " | " + shown.Percent;
    if (!Timed_.Speed.empty()) line += " | " + Timed_.Speed + " | " + Timed_.Remaining;
    if (Terminal_) {
      std::fputs(("\r" + line + "\x1b[K").c_str(), Out_);
      Drawn_ = true;
    } else {
      std::fputs((line + "\n").c_str(), Out_);
    }
    std::fflush(Out_);
  }

  std::FILE* Out_;
  bool Terminal_;
  bool Quiet_;
  TProgressSnapshot Figures_;
  bool HaveFigures_ = false;
  // Figures that have come since the last line.
  bool Changed_ = false;
  kovaro::TTimerTexts Timed_;
  int Ticks_ = 0;
  bool Drawn_ = false;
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

// One download through the runner, on a loop of its own until the run ends; returns its end.
TRunOutcome Download(TQueueRunner& runner, const QString& link, const QString& folder, bool quiet,
                     TProgressPrinter& printer) {
  QEventLoop loop;
  // Owns this download's connections: they go when it returns.
  QObject scope;
  TRunOutcome outcome{TOutcomeKind::okAborted};
  printer.Reset();
  QObject::connect(&runner, &TQueueRunner::StatusChanged, &scope,
                   [&printer](const QString& text) { printer.Line(text); });
  // The figures are read only when something is shown: nothing wakes this thread per read.
  const auto pull = [&runner, &printer] {
    if (const TProgressSnapshot progress = runner.Snapshot(); progress.Begun) {
      printer.SetFigures(progress);
    }
  };
  QObject::connect(&runner, &TQueueRunner::BodyCompleted, &scope, [&] {
    pull();
    printer.BodyEnded();
  });
  QObject::connect(
      &runner, &TQueueRunner::RunEnded, &scope, [&](const TRunOutcome& end, const QString& text) {
        outcome = end;
        pull();
        printer.RunEnded();
        if (!text.isEmpty()) {
          const bool failed = outcome.Kind != TOutcomeKind::okSuccess;
          printer.Line(quiet && failed ? link + QStringLiteral(": ") + text : text, failed);
        }
        loop.quit();
      });
  QTimer tick;
  tick.setInterval(1000);
  QObject::connect(&tick, &QTimer::timeout, &scope, [&] {
    // The speed first, then the megabytes, so these never trail it.
    const TProgressSnapshot figures = runner.Snapshot();
    pull();
    if (figures.Timed()) printer.SetTick(figures);
  });
  QTimer redraw;
  redraw.setInterval(1000 / TProgressPrinter::RedrawsPerSecond);
  QObject::connect(&redraw, &QTimer::timeout, &scope, [&] {
    pull();
    printer.Redraw();
  });
  tick.start();
  if (printer.Terminal()) redraw.start();
  runner.Start(runner.Queue().Add(link, folder));
  if (runner.Busy()) loop.exec();
  return outcome;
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

// Each link in turn through a queue kept in memory; the combined exit code.
// The trust of --ca-certificate and --no-check-certificate; an exit code when the file of
// certificates cannot be read. Not checking is said every time, whatever -q says.
std::optional<int> ApplyTrust(const TCommandLineCall& call, TSettings& settings,
                              std::FILE* messages) {
  if (!call.CaCertificate.isEmpty()) {
    QFile file(call.CaCertificate);
    if (!file.open(QIODevice::ReadOnly)) {
      PrintWrong(messages,
                 Tr(QT_TRANSLATE_NOOP("CommandLine", "nie można odczytać pliku certyfikatów „%1”"))
                     .arg(call.CaCertificate));
      return ceUsage;
    }
    settings.Run.Trust.CaFile = QFile::encodeName(call.CaCertificate).toStdString();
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

int DownloadAll(const QStringList& links, const TCommandLineCall& call, const TSettings& settings,
                std::FILE* messages) {
  const QString folder = call.Folder.isEmpty() ? DownloadFolder() : call.Folder;
  TDownloadQueue queue;
  TQueueRunner runner(queue, settings);
  TProgressPrinter printer(messages, call.Quiet);
  TInterruptWatch interrupt([&runner] { runner.Abort(); });
  int code = ceAllArrived;
  for (const QString& link : links) {
    if (interrupt.Interrupted()) break;
    printer.Line(link);
    if (!RecogniseLink(link.toStdString(), settings.ServiceDomain).Recognised) {
      const QString unknown =
          Tr(QT_TRANSLATE_NOOP("CommandLine", "Nie rozpoznano linku do pliku."));
      printer.Line(call.Quiet ? link + QStringLiteral(": ") + unknown : unknown, true);
      code = CombineExitCodes(code, ceGenericFailure);
      continue;
    }
    const TRunOutcome outcome = Download(runner, link, folder, call.Quiet, printer);
    if (outcome.Kind != TOutcomeKind::okAborted) code = CombineExitCodes(code, ExitCodeOf(outcome));
  }
  if (interrupt.Interrupted()) {
    printer.Line(Tr(QT_TRANSLATE_NOOP("CommandLine", "Przerwano.")), true);
    return ceInterrupted;
  }
  return code;
}

// The options that take a value (all of them make a command-line call), and where it goes.
struct TValueOption {
  const char* Name;
  void (*Store)(TCommandLineCall& call, const QString& value);
};
const TValueOption ValueOptions[] = {
    {"-i", [](TCommandLineCall& call, const QString& value) { call.Lists << value; }},
    {"-P", [](TCommandLineCall& call, const QString& value) { call.Folder = value; }},
    {"--ca-certificate",
     [](TCommandLineCall& call, const QString& value) { call.CaCertificate = value; }},
};

enum TValueMatch { vmNone, vmTaken, vmMissing };

// The value of a short option follows it ("-iFILE") or is the next argument; a long one's
// follows "=" or is the next argument.
TValueMatch TakeValueOption(const QStringList& arguments, qsizetype& i, TCommandLineCall& call) {
  const QString& argument = arguments[i];
  for (const TValueOption& option : ValueOptions) {
    const QLatin1String name(option.Name);
    if (!argument.startsWith(name)) continue;
    QString value = argument.mid(name.size());
    const bool isLong = name.startsWith(QLatin1String("--"));
    if (isLong && !value.isEmpty() && !value.startsWith(QLatin1Char('='))) continue;
    if (isLong) value = value.mid(1);
    if (argument.size() == name.size()) {
      if (i + 1 >= arguments.size()) return vmMissing;
      value = arguments[++i];
    }
    option.Store(call, value);
    return vmTaken;
  }
  return vmNone;
}

// Lets a Qt option through for the window, with its value; the fault when it is none of Qt's.
QString SkipQtOption(const QStringList& arguments, qsizetype& i) {
  const QString& argument = arguments[i];
  QStringView option = QStringView(argument).mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
  const qsizetype equals = option.indexOf(QLatin1Char('='));
  const int values = QtOptionValues(equals < 0 ? option : option.left(equals));
  if (values < 0) return Tr(QT_TRANSLATE_NOOP("CommandLine", "nieznana opcja „%1”")).arg(argument);
  if (values == 1 && equals < 0) {
    if (i + 1 >= arguments.size())
      return Tr(QT_TRANSLATE_NOOP("CommandLine", "opcja %1 wymaga argumentu")).arg(argument);
    ++i;
  }
  return {};
}

}  // namespace

TCommandLineCall ParseCall(const QStringList& arguments) {
  TCommandLineCall call;
  const auto wrong = [&call](const QString& fault) {
    call.Mode = TCommandLineCall::cmWrong;
    call.Fault = fault;
    return call;
  };
  bool commandLine = false;
  bool optionsEnd = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (optionsEnd || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
      call.Links << argument;
      continue;
    }
    if (argument == QLatin1String("--")) {
      optionsEnd = true;
    } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
      call.Mode = TCommandLineCall::cmHelp;
      return call;
    } else if (argument == QLatin1String("--version")) {
      call.Mode = TCommandLineCall::cmVersion;
      return call;
    } else if (argument == QLatin1String("--cli")) {
      commandLine = true;
    } else if (argument == QLatin1String("-q")) {
      call.Quiet = commandLine = true;
    } else if (argument == QLatin1String("--no-check-certificate")) {
      call.NoCheckCertificate = commandLine = true;
    } else if (const TValueMatch match = TakeValueOption(arguments, i, call); match != vmNone) {
      if (match == vmMissing)
        return wrong(
            Tr(QT_TRANSLATE_NOOP("CommandLine", "opcja %1 wymaga argumentu")).arg(argument));
      commandLine = true;
    } else if (const QString fault = SkipQtOption(arguments, i); !fault.isEmpty()) {
      return wrong(fault);
    }
  }
  if (commandLine) call.Mode = TCommandLineCall::cmCommandLine;
  return call;
}

int RunCommandLine(const QStringList& arguments, const TSettings& settings, std::FILE* messages,
                   std::FILE* input) {
  return RunCommandLine(ParseCall(arguments), settings, messages, input);
}

int RunCommandLine(const TCommandLineCall& call, const TSettings& settings, std::FILE* messages,
                   std::FILE* input) {
  switch (call.Mode) {
    case TCommandLineCall::cmHelp:
      std::fputs(Tr(HelpText).toUtf8().constData(), stdout);
      return ceAllArrived;
    case TCommandLineCall::cmVersion:
      std::printf("%s %s\n", kovaro::config::ApplicationName, kovaro::config::Version);
      return ceAllArrived;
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
  TSettings trusted = settings;
  if (const std::optional<int> untrusted = ApplyTrust(call, trusted, messages)) return *untrusted;
  if (!call.Folder.isEmpty()) QDir().mkpath(call.Folder);
  return DownloadAll(links, call, trusted, messages);
}
