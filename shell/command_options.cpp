/*
 * Parses the program's arguments into a TCommandLineCall, builds the help text from the same
 * option table, and turns a parsed call into run settings. ParseCall walks the arguments. Plain
 * words are links, as is a bare "-" and anything after "--". Every other word goes through
 * TakeArgument, which tries long names, then whole short words, then Qt's own options, and only
 * then letters run together. Each option's Take writes into the shared TParse. The first fault
 * stops the walk with cmWrong. An option marked Downloads switches the mode to cmCommandLine only
 * once every argument is taken. ApplyRunOptions copies only the values a call actually set.
 */
#include "shell/command_options.h"

#include <QCoreApplication>
#include <QFile>
#include <cmath>
#include <cstring>

#include "shell/outside_link.h"

namespace {

QString Tr(const char* source) { return QCoreApplication::translate("CommandLine", source); }

// The call being made, and where the parser stands.
struct TParse {
  TCommandLineCall Call;
  // Set by the first option marked Downloads and never cleared; ParseCall reads it only after the
  // last argument.
  bool CommandLine = false;
  // Set by "--": every later argument is a link, even one that starts with "-".
  bool OptionsEnded = false;
};

// One option: its names, its value's name in the help (null: it takes none), its help line and
// what it does. Take returns the fault of a bad value, else nothing.
struct TOption {
  // Short keeps its leading dash ("-nc"), as does Long ("--tries"); either may be null, and
  // FindOption matches names with their dashes.
  const char* Short;
  const char* Long;
  const char* Value;
  const char* Help;
  // Every option but "--", --version, --help and --install-browser-host downloads without a
  // window.
  bool Downloads;
  // Returns an empty string on success; for options without a value it receives an empty string.
  QString (*Take)(TParse& parse, const QString& value);
};

// Upper bound for -t; 0 is accepted and means endless tries.
constexpr int MaxTries = 100000;
constexpr int MaxConnections = 16;
constexpr int MaxConcurrent = 16;
// Seconds whose milliseconds still fit the settings' int.
constexpr double MaxTimeoutSeconds = 2000000;
// Highest --limit-rate in bytes a second, checked after the k, m or g factor is applied.
constexpr double MaxRate = 1e15;

// The fault names the option by the name passed in (for example "-t"), even when the user typed
// the long form.
QString BadValue(const char* option, const QString& value) {
  return Tr(QT_TRANSLATE_NOOP("CommandLine", "nieprawidłowa wartość opcji %1: „%2”"))
      .arg(QLatin1String(option), value);
}

// A whole number from 0 to most, digits only.
std::optional<int> WholeNumber(const QString& text, int most) {
  // isDigit also accepts non-ASCII digits, so the check against '9' keeps only 0 to 9. Signs and
  // spaces, which toLongLong would take, are refused here. An empty text passes the loop, but
  // toLongLong then fails.
  for (const QChar c : text)
    if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
  bool ok = false;
  // A value beyond int still fits a qlonglong, so it fails the compare against most before the
  // cast; one beyond qlonglong makes ok false.
  const qlonglong number = text.toLongLong(&ok);
  if (!ok || number > most) return std::nullopt;
  return static_cast<int>(number);
}

// A number with an optional fraction ("1.5"), 0 or more.
std::optional<double> Number(const QString& text) {
  for (const QChar c : text)
    if (!(c.isDigit() && c.unicode() <= '9') && c != QLatin1Char('.')) return std::nullopt;
  bool ok = false;
  const double number = text.toDouble(&ok);
  if (!ok || !std::isfinite(number) || number < 0) return std::nullopt;
  return number;
}

QString TakeTries(TParse& parse, const QString& value) {
  // "inf" in any case, like "0", stores 0, which ApplyRunOptions reads as retrying without end.
  if (value.compare(QLatin1String("inf"), Qt::CaseInsensitive) == 0) {
    parse.Call.Tries = 0;
  } else if (const std::optional<int> tries = WholeNumber(value, MaxTries)) {
    parse.Call.Tries = *tries;
  } else {
    return BadValue("-t", value);
  }
  return {};
}

// 0 is no bound at all, as the other download tools read it.
QString TakeTimeout(TParse& parse, const QString& value) {
  const std::optional<double> seconds = Number(value);
  if (!seconds || *seconds > MaxTimeoutSeconds) return BadValue("-T", value);
  // 0 becomes -1, the settings' mark for no bound. A positive value never rounds to 0: 0.0004 s
  // gives lround(0.4) = 0, raised to 1 ms. The largest value, 2000000 s, gives 2000000000 ms,
  // below INT_MAX.
  parse.Call.TimeoutMs =
      *seconds == 0 ? -1 : std::max(1, static_cast<int>(std::lround(*seconds * 1000)));
  return {};
}

// Bytes a second, with k (1024), m (1048576) or g (1073741824) after the number; 0 is no limit.
QString TakeRate(TParse& parse, const QString& value) {
  // The last character is lowered, so K, M and G work too. An empty value leaves factor 1 and then
  // fails in Number.
  const QChar unit = value.isEmpty() ? QChar() : value.back().toLower();
  const double factor = unit == QLatin1Char('k')   ? 1024
                        : unit == QLatin1Char('m') ? 1048576
                        : unit == QLatin1Char('g') ? 1073741824
                                                   : 1;
  // The unit is chopped only when it was recognised. "1.5m" becomes 1.5 * 1048576 = 1572864, while
  // "10x" keeps its x and fails.
  const std::optional<double> number = Number(factor > 1 ? value.chopped(1) : value);
  const double rate = number ? std::round(*number * factor) : -1;
  // A rate that rounds to nothing is no wish for an endless wait.
  if (!number || (*number > 0 && rate < 1) || rate > MaxRate)
    return BadValue("--limit-rate", value);
  parse.Call.RateLimit = static_cast<std::int64_t>(rate);
  return {};
}

QString TakeConnections(TParse& parse, const QString& value) {
  const std::optional<int> connections = WholeNumber(value, MaxConnections);
  // WholeNumber lets 0 through, so the lower bound of 1 is checked here.
  if (!connections || *connections < 1) return BadValue("-x", value);
  parse.Call.Connections = *connections;
  return {};
}

QString TakeConcurrent(TParse& parse, const QString& value) {
  const std::optional<int> count = WholeNumber(value, MaxConcurrent);
  // Same 1 to 16 range as -x; 0 would leave no download running.
  if (!count || *count < 1) return BadValue("-j", value);
  parse.Call.Concurrent = *count;
  return {};
}

QString TakeOutput(TParse& parse, const QString& value) {
  // An empty -O is refused, because elsewhere an empty OutputDocument means the option was not
  // given.
  if (value.isEmpty()) return BadValue("-O", value);
  parse.Call.OutputDocument = value;
  return {};
}

// Order matters: the help prints options in this order, OptionNames lists them in it, and
// OptionAtLetters picks the first several-letter short name that matches. --cli changes nothing
// but the Downloads flag.
const TOption Options[] = {
    {nullptr, "--cli", nullptr, QT_TRANSLATE_NOOP("CommandLine", "pobieranie bez okna"), true,
     [](TParse&, const QString&) { return QString(); }},
    {"-i", "--input-file", QT_TRANSLATE_NOOP("CommandLine", "PLIK"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "linki z PLIKU, po jednym w wierszu (puste i zaczynające się od # "
                       "pomija); -i - czyta standardowe wejście"),
     true,
     [](TParse& parse, const QString& value) {
       // -i may be repeated; the lists are kept in the order given.
       parse.Call.Lists << value;
       return QString();
     }},
    {"-P", "--directory-prefix", QT_TRANSLATE_NOOP("CommandLine", "FOLDER"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "zapis do FOLDERU (tworzonego, gdy go nie ma) zamiast \"Pobrane Pliki\""),
     true,
     [](TParse& parse, const QString& value) {
       // A later -P replaces an earlier one.
       parse.Call.Folder = value;
       return QString();
     }},
    {"-O", "--output-document", QT_TRANSLATE_NOOP("CommandLine", "PLIK"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "zapis jedynego pliku jako PLIK (względem bieżącego katalogu), w miejsce "
                       "pliku, który tam jest; do urządzenia lub potoku (np. /dev/null) pisze, "
                       "FOLDER/ zapisuje w folderze; -O - wypisuje plik na standardowe wyjście"),
     true, TakeOutput},
    {"-nc", "--no-clobber", nullptr,
     QT_TRANSLATE_NOOP("CommandLine",
                       "nie pobiera pliku, którego nazwa jest już zajęta (kod wyjścia 0)"),
     true,
     [](TParse& parse, const QString&) {
       parse.Call.NoClobber = true;
       return QString();
     }},
    {"-c", "--continue", nullptr,
     QT_TRANSLATE_NOOP("CommandLine",
                       "nie pobiera pliku, który już jest pobrany w całości (kod wyjścia 0); "
                       "przerwane pobieranie jest wznawiane zawsze, także bez tej opcji"),
     true,
     [](TParse& parse, const QString&) {
       parse.Call.Continue = true;
       return QString();
     }},
    {"-t", "--tries", "N",
     QT_TRANSLATE_NOOP("CommandLine",
                       "najwyżej N prób pobrania każdego pliku (domyślnie 4, z przerwami 1, 2 i "
                       "4 s); 0 albo inf: bez końca"),
     true, TakeTries},
    {"-T", "--timeout", QT_TRANSLATE_NOOP("CommandLine", "SEKUNDY"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "najdłuższe czekanie na sieć (ułamki po kropce, domyślnie 5.555); 0: "
                       "bez limitu"),
     true, TakeTimeout},
    {nullptr, "--limit-rate", QT_TRANSLATE_NOOP("CommandLine", "SZYBKOŚĆ"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "najwyżej SZYBKOŚĆ bajtów na sekundę; po liczbie k to 1024, m to "
                       "1048576, g to 1073741824 (np. 1.5m); 0: bez limitu"),
     true, TakeRate},
    {"-x", "--connections", "N",
     QT_TRANSLATE_NOOP("CommandLine",
                       "najwyżej N połączeń naraz przy jednym pliku (1 do 16, domyślnie 4)"),
     true, TakeConnections},
    {"-j", "--max-concurrent-downloads", "N",
     QT_TRANSLATE_NOOP("CommandLine",
                       "najwyżej N plików pobieranych naraz (1 do 16, domyślnie 1: po kolei); "
                       "jeden wiersz postępu dla wszystkich, wiersz na koniec każdego pliku"),
     true, TakeConcurrent},
    {"-q", "--quiet", nullptr,
     QT_TRANSLATE_NOOP("CommandLine", "wypisuje tylko niepowodzenia; z -v wygrywa późniejsza"),
     true,
     [](TParse& parse, const QString&) {
       // Each of -q and -v clears the other, so the later one wins.
       parse.Call.Quiet = true;
       parse.Call.Verbose = false;
       return QString();
     }},
    {"-v", "--verbose", nullptr,
     QT_TRANSLATE_NOOP("CommandLine",
                       "wypisuje też nagłówki żądań (wiersze od >) i odpowiedzi (od <), z "
                       "ukrytymi ciasteczkami i hasłami"),
     true,
     [](TParse& parse, const QString&) {
       parse.Call.Verbose = true;
       parse.Call.Quiet = false;
       return QString();
     }},
    {nullptr, "--ca-certificate", QT_TRANSLATE_NOOP("CommandLine", "PLIK"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "serwerom https:// ufa, gdy ich certyfikat poświadcza któryś z "
                       "certyfikatów PLIKU (PEM), zamiast magazynu zaufanych certyfikatów "
                       "systemu"),
     true,
     [](TParse& parse, const QString& value) {
       parse.Call.CaCertificate = value;
       return QString();
     }},
    {nullptr, "--no-check-certificate", nullptr,
     QT_TRANSLATE_NOOP("CommandLine",
                       "nie sprawdza certyfikatów serwerów https:// (niebezpieczne)"),
     true,
     [](TParse& parse, const QString&) {
       parse.Call.NoCheckCertificate = true;
       return QString();
     }},
    {nullptr, "--version", nullptr, QT_TRANSLATE_NOOP("CommandLine", "wersja programu"), false,
     [](TParse& parse, const QString&) {
       // ParseCall returns right after this mode is set, so later arguments, even wrong ones, are
       // never examined.
       parse.Call.Mode = TCommandLineCall::cmVersion;
       return QString();
     }},
    {nullptr, "--install-browser-host", nullptr,
     QT_TRANSLATE_NOOP("CommandLine",
                       "zapisuje użytkownikowi manifesty, dzięki którym rozszerzenie przeglądarki "
                       "(Chromium, Chrome, Firefox) przekazuje linki programowi"),
     false,
     [](TParse& parse, const QString&) {
       parse.Call.Mode = TCommandLineCall::cmInstallBrowserHost;
       return QString();
     }},
    {"-h", "--help", nullptr, QT_TRANSLATE_NOOP("CommandLine", "ta pomoc"), false,
     [](TParse& parse, const QString&) {
       parse.Call.Mode = TCommandLineCall::cmHelp;
       return QString();
     }},
    {nullptr, "--", nullptr, QT_TRANSLATE_NOOP("CommandLine", "koniec opcji: dalej same linki"),
     false,
     [](TParse& parse, const QString&) {
       // "--" itself is not kept as a link.
       parse.OptionsEnded = true;
       return QString();
     }},
};

// Exact match against either name, dashes included; the first matching entry wins.
const TOption* FindOption(QStringView name) {
  for (const TOption& option : Options) {
    if ((option.Short && name == QLatin1String(option.Short)) ||
        (option.Long && name == QLatin1String(option.Long)))
      return &option;
  }
  return nullptr;
}

QString Unknown(const QString& argument) {
  return Tr(QT_TRANSLATE_NOOP("CommandLine", "nieznana opcja „%1”")).arg(argument);
}

// Takes the option named by name, with its value attached to the word (after "=", or the rest
// of a word of letters) or else the next argument.
QString TakeOption(const TOption& option, const QString& name, std::optional<QString> attached,
                   const QStringList& arguments, qsizetype& i, TParse& parse) {
  // A flag given a value, as in "--quiet=1" or a flag letter inside a word, is a fault.
  if (!option.Value && attached)
    return Tr(QT_TRANSLATE_NOOP("CommandLine", "opcja %1 nie przyjmuje argumentu")).arg(name);
  if (option.Value && !attached) {
    if (i + 1 >= arguments.size())
      return Tr(QT_TRANSLATE_NOOP("CommandLine", "opcja %1 wymaga argumentu")).arg(name);
    // The next argument is taken as the value even if it starts with "-", so "-O -" works; i moves
    // past it, so ParseCall skips it.
    attached = arguments[++i];
  }
  // Only options marked Downloads switch to windowless downloading, and once set it stays set.
  parse.CommandLine = parse.CommandLine || option.Downloads;
  return option.Take(parse, attached.value_or(QString()));
}

// Lets a Qt option through for the window, with its value; the fault when it is none of Qt's.
QString SkipQtOption(const QStringList& arguments, qsizetype& i) {
  // One or two dashes are stripped, and anything after "=" is ignored for the lookup. A negative
  // count from QtOptionValues means the name is not one of Qt's.
  const QString& argument = arguments[i];
  QStringView option = QStringView(argument).mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
  const qsizetype equals = option.indexOf(QLatin1Char('='));
  const int values = QtOptionValues(equals < 0 ? option : option.left(equals));
  if (values < 0) return Unknown(argument);
  // With "=" the value is already attached; otherwise an option taking one value also swallows the
  // next argument. CommandLine is left untouched, so Qt options keep the window mode.
  if (values == 1 && equals < 0) {
    if (i + 1 >= arguments.size())
      return Tr(QT_TRANSLATE_NOOP("CommandLine", "opcja %1 wymaga argumentu")).arg(argument);
    ++i;
  }
  return {};
}

// Used only on words with a single dash, so only one dash is stripped.
bool IsQtOption(const QString& argument) {
  QStringView option = QStringView(argument).mid(1);
  const qsizetype equals = option.indexOf(QLatin1Char('='));
  return QtOptionValues(equals < 0 ? option : option.left(equals)) >= 0;
}

// The short option the letters begin with, and its length: one of several letters ("nc") goes
// before one of one letter.
const TOption* OptionAtLetters(QStringView letters, qsizetype& length) {
  // Only short names of several letters count here (size is the length without the dash, 0 when
  // there is no short name). For "ncq" this finds "-nc" with length 2.
  for (const TOption& option : Options) {
    const qsizetype size = option.Short ? qsizetype(std::strlen(option.Short)) - 1 : 0;
    if (size > 1 && letters.startsWith(QLatin1String(option.Short + 1))) {
      length = size;
      return &option;
    }
  }
  length = 1;
  // Falls back to the first letter alone, so "q..." finds "-q"; a letter that names no option
  // gives null.
  return FindOption(QLatin1Char('-') + letters.left(1).toString());
}

// "-qi FILE", "-t3", "-qnc": letter by letter; a letter that takes a value takes the rest of the
// word, or the next argument when the word ends with it.
QString TakeLetters(const QStringList& arguments, qsizetype& i, TParse& parse) {
  const QString argument = arguments[i];
  // at skips the whole short name. For "-qnc", at 1 takes -q, at 2 takes -nc (length 2) and the
  // loop ends. For "-qi FILE", i has no rest, so TakeOption takes the next argument and the loop
  // then ends.
  for (qsizetype at = 1; at < argument.size(); ++at) {
    qsizetype length = 1;
    const TOption* option = OptionAtLetters(QStringView(argument).mid(at), length);
    if (!option) return Unknown(argument);
    const QString name = QLatin1Char('-') + argument.mid(at, length);
    at += length - 1;
    const QString rest = argument.mid(at + 1);
    const bool takesRest = option->Value && !rest.isEmpty();
    const QString fault = TakeOption(*option, name, takesRest ? std::optional(rest) : std::nullopt,
                                     arguments, i, parse);
    // A letter that took the rest of the word uses the word up, and a fault stops at once.
    if (!fault.isEmpty() || takesRest) return fault;
  }
  return {};
}

// One argument that begins with "-"; i moves past the values it takes. The fault, or nothing.
QString TakeArgument(const QStringList& arguments, qsizetype& i, TParse& parse) {
  const QString& argument = arguments[i];
  if (argument.startsWith(QLatin1String("--"))) {
    // "--tries=3" splits into "--tries" and "3". "--tries=" gives an empty value, which TakeTries
    // refuses. Without "=", left(-1) keeps the whole word, so "--" alone finds the "--" entry.
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    const QString name = argument.left(equals);
    if (const TOption* option = FindOption(name); option && option->Long) {
      const std::optional<QString> value =
          equals < 0 ? std::nullopt : std::optional(argument.mid(equals + 1));
      return TakeOption(*option, name, value, arguments, i, parse);
    }
    // A long name that is not ours is tried as a Qt option and is unknown otherwise.
    return SkipQtOption(arguments, i);
  }
  // Whole words first: ours ("-nc"), then Qt's ("-title", "-reverse"), only then letters.
  if (const TOption* option = FindOption(argument))
    return TakeOption(*option, argument, std::nullopt, arguments, i, parse);
  if (IsQtOption(argument)) return SkipQtOption(arguments, i);
  return TakeLetters(arguments, i, parse);
}

// The option's names as the help shows them: "-O, --output-document PLIK".
QString NamesOf(const TOption& option) {
  QStringList names;
  if (option.Short) names << QLatin1String(option.Short);
  if (option.Long) names << QLatin1String(option.Long);
  QString shown = names.join(QLatin1String(", "));
  if (option.Value) shown += QLatin1Char(' ') + Tr(option.Value);
  return shown;
}

// The help line of every option, its words wrapped into a column beside the names.
QString OptionLines() {
  // Names take 26 columns after a two-space indent. A longer entry, such as "  -j,
  // --max-concurrent-downloads N" at 35 characters, gets a line of its own, and its help starts on
  // the next line under the indent.
  constexpr int namesWidth = 26;
  constexpr int lineWidth = 80;
  const QString indent(namesWidth + 2, QLatin1Char(' '));
  QString lines;
  for (const TOption& option : Options) {
    QString line = QStringLiteral("  ") + NamesOf(option);
    line = line.size() < namesWidth + 2 ? line.leftJustified(namesWidth + 2)
                                        : line + QLatin1Char('\n') + indent;
    // Counts the characters since the last line break; with none, lastIndexOf gives -1 and the
    // count is the whole size.
    qsizetype column = line.size() - line.lastIndexOf(QLatin1Char('\n')) - 1;
    bool first = true;
    for (const QString& word : Tr(option.Help).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      // A word goes to a new line when it and its space would pass column 80. The first word is
      // always placed, even if it alone is too long.
      if (!first && column + 1 + word.size() > lineWidth) {
        line += QLatin1Char('\n') + indent;
        column = indent.size();
      } else if (!first) {
        line += QLatin1Char(' ');
        ++column;
      }
      line += word;
      column += word.size();
      first = false;
    }
    lines += line + QLatin1Char('\n');
  }
  return lines;
}

}  // namespace

TCommandLineCall ParseCall(const QStringList& arguments) {
  TParse parse;
  TCommandLineCall& call = parse.Call;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // A bare "-" is kept as a link, not read as an option.
    if (parse.OptionsEnded || !argument.startsWith(QLatin1Char('-')) ||
        argument == QLatin1String("-")) {
      call.Links << argument;
      continue;
    }
    if (const QString fault = TakeArgument(arguments, i, parse); !fault.isEmpty()) {
      call.Mode = TCommandLineCall::cmWrong;
      call.Fault = fault;
      return call;
    }
    // Help, version and browser-host installation end parsing at once, whatever follows.
    if (call.Mode == TCommandLineCall::cmHelp || call.Mode == TCommandLineCall::cmVersion ||
        call.Mode == TCommandLineCall::cmInstallBrowserHost)
      return call;
  }
  // Without a downloading option, the mode stays as TCommandLineCall starts it.
  if (parse.CommandLine) call.Mode = TCommandLineCall::cmCommandLine;
  return call;
}

// The usage text, the table's lines and the exit codes, each part translated on its own.
QString HelpText() {
  return Tr(QT_TRANSLATE_NOOP(
             "CommandLine",
             "Użycie: kovarodl [LINK...]\n"
             "        kovarodl [OPCJE] [--] LINK...\n"
             "\n"
             "Bez opcji otwiera okno programu (albo przekazuje linki oknu, które już działa).\n"
             "Z --cli pobiera pliki spod podanych linków po kolei, bez okna, do folderu\n"
             "\"Pobrane Pliki\" w bieżącym katalogu; komunikaty i postęp wypisuje na standardowe\n"
             "wyjście błędów. Ctrl+C przerywa pobieranie; plik częściowy zostaje do wznowienia.\n"
             "\n"
             "Opcje (wszystkie poza --version, --help i --install-browser-host włączają\n"
             "--cli):\n")) +
         OptionLines() + QLatin1Char('\n') +
         Tr(QT_TRANSLATE_NOOP(
             "CommandLine",
             "Kody wyjścia (przy kilku niepowodzeniach, poza 0 i 1, wygrywa najniższy):\n"
             "  0    wszystkie pliki pobrane w całości (z -nc także pominięte)\n"
             "  1    błąd ogólny (między innymi tekst, który nie jest linkiem do pliku w "
             "serwisie\n"
             "       ani adresem http(s))\n"
             "  2    błędne wywołanie (brak linków, nieznana opcja, zła wartość opcji)\n"
             "  3    nie można zapisać pliku (brak miejsca, brak folderu, plik już pobierany)\n"
             "  4    błąd sieci (brak połączenia, brak odpowiedzi, przekroczony czas, przerwany "
             "transfer)\n"
             "  5    nieprawidłowy certyfikat serwera albo nieudane bezpieczne połączenie\n"
             "  7    błąd protokołu (uszkodzona albo niechciana odpowiedź)\n"
             "  8    serwer odpowiedział błędem (także \"nie odnaleziono pliku\")\n"
             "  130  przerwane (Ctrl+C lub sygnał zakończenia); wygrywa z każdym innym kodem\n"));
}

// Every name in table order, the short name before the long one.
QStringList OptionNames() {
  QStringList names;
  for (const TOption& option : Options) {
    if (option.Short) names << QLatin1String(option.Short);
    if (option.Long) names << QLatin1String(option.Long);
  }
  return names;
}

// tries - 1 waits, doubling from 1000 ms and capped at 4000 ms. For 4 tries that gives 1000, 2000
// and 4000; for 6 tries it gives 1000, 2000, 4000, 4000 and 4000. For 0 or 1 tries there are none.
std::vector<int> RetryDelaysFor(int tries) {
  std::vector<int> delays;
  for (int wait = 1000; static_cast<int>(delays.size()) < tries - 1;
       wait = std::min(wait * 2, 4000))
    delays.push_back(wait);
  return delays;
}

void ApplyRunOptions(const TCommandLineCall& call, TSettings& settings) {
  TRunSettings& run = settings.Run;
  // Only values the call set change the settings; the rest keep their defaults. Endless tries use
  // the waits of 4 tries.
  if (call.Tries) {
    // Without end: the usual waits, the last one repeated.
    run.RetryForever = *call.Tries == 0;
    run.RetryDelaysMs = RetryDelaysFor(run.RetryForever ? 4 : *call.Tries);
  }
  if (call.TimeoutMs) run.TimeoutMs = *call.TimeoutMs;
  if (call.RateLimit) run.RateLimit = *call.RateLimit;
  if (call.Connections) run.Connections = *call.Connections;
  if (call.NoClobber) run.NoClobber = true;
  if (call.Continue) run.Continue = true;
  // The name is encoded as the platform encodes file names, so a path that is not ASCII reaches
  // the file system intact.
  if (!call.OutputDocument.isEmpty())
    settings.OutputPath = QFile::encodeName(call.OutputDocument).toStdString();
}
