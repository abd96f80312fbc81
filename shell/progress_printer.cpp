/*
 * Builds a download's progress line for a terminal and prints status texts, HTTP heads and
 * progress to one stream. ProgressLine fits the name, per cent, bar and figures into the
 * terminal's width, which TerminalColumns supplies. TProgressPrinter keeps the latest body figures
 * from SetFigures and the speed texts from SetTick. On a terminal, Redraw rewrites one line in
 * place and Drawn_ records that Line or Clear must erase it before other output. Elsewhere, every
 * SecondsPerPlainLine-th tick prints a plain line, and RunEnded prints any figures still unshown.
 */
#include "shell/progress_printer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QStringList>
#include <QtGlobal>
#include <algorithm>

namespace {

constexpr int MinimumBar = 6;

// name cut to width characters, its start and its end kept around an ellipsis.
QString Shortened(const QString& name, qsizetype width) {
  // Keeps both ends of the name around an ellipsis: for "abcdefghij" at width 7, end is 3, so the
  // result is "abc…hij". Below width 3 the name is simply cut.
  if (name.size() <= width) return name;
  if (width < 3) return name.left(width);
  const qsizetype end = (width - 1) / 2;
  return name.left(width - 1 - end) + QChar(0x2026) + name.right(end);
}

// The bar's inside, width characters: "=====>    " or, without a size, a moving "<=>".
QString BarOf(int percent, qsizetype width, int frame) {
  QString bar(width, QLatin1Char(' '));
  if (percent < 0) {
    // Without a size, the three-character marker moves right and then back. At width 10, span is
    // 14 and frame 9 gives at 9, which folds back to 5. The max with 1 keeps the modulo off zero
    // when width is 3 or less.
    const qsizetype span = std::max<qsizetype>(1, 2 * (width - 3));
    qsizetype at = frame % span;
    if (at > width - 3) at = span - at;
    if (width >= 3) bar.replace(at, 3, QStringLiteral("<=>"));
    return bar;
  }
  // At width 10 and 45 %, filled is 4, which draws "===>      ". At 100 % the bar is full and has
  // no '>' tip.
  const qsizetype filled = width * std::clamp(percent, 0, 100) / 100;
  bar.replace(0, filled, QString(filled, QLatin1Char('=')));
  if (filled > 0 && filled < width) bar[filled - 1] = QLatin1Char('>');
  return bar;
}

}  // namespace

QString ProgressLine(const TProgressLineTexts& texts, int columns, int frame) {
  // One column is left unused so the terminal never wraps; even with columns below 2, room stays
  // at 1.
  const qsizetype room = std::max(columns, 2) - 1;
  QString figures = QLatin1Char(' ') + texts.Megabytes;
  if (!texts.Speed.isEmpty()) figures += QStringLiteral("  ") + texts.Speed;
  if (!texts.Remaining.isEmpty()) figures += QStringLiteral("  ") + texts.Remaining;
  const QString percent =
      texts.Percent < 0 ? QString() : QStringLiteral(" %1%").arg(texts.Percent, 3);
  // The name takes what the figures leave, up to a third of the line when a bar is drawn.
  const qsizetype fixed = percent.size() + figures.size() + 3;
  // With 80 columns, room is 79 and the name gets up to 26 characters. On narrow terminals it
  // still gets up to 12.
  qsizetype nameWidth = std::min<qsizetype>(texts.Name.size(), std::max<qsizetype>(room / 3, 12));
  qsizetype barWidth = room - nameWidth - fixed;
  // A bar narrower than MinimumBar is dropped, and the name takes what the per cent and figures
  // leave, never more than before and never less than 0.
  if (barWidth < MinimumBar) {
    barWidth = 0;
    nameWidth = std::clamp<qsizetype>(room - percent.size() - figures.size(), 0, nameWidth);
  }
  QString line = Shortened(texts.Name, nameWidth).leftJustified(nameWidth) + percent;
  if (barWidth > 0)
    line += QStringLiteral(" [") + BarOf(texts.Percent, barWidth, frame) + QLatin1Char(']');
  // Cutting to room trims the figures' tail when even the bar-less line is too wide.
  return (line + figures).left(room);
}

int TerminalColumns(int fd) {
  winsize size{};
  // A terminal reporting 0 columns falls through to COLUMNS and then to 80.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  bool ok = false;
  const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
  return ok && columns > 0 ? columns : 80;
}

TProgressPrinter::TProgressPrinter(std::FILE* out, bool quiet)
    : Out_(out), Terminal_(::isatty(::fileno(out)) == 1), Quiet_(quiet) {}

void TProgressPrinter::Line(const QString& text, bool failure) {
  // Quiet lets only failures through.
  if (Quiet_ && !failure) return;
  Clear();
  std::fputs(text.toUtf8().constData(), Out_);
  std::fputc('\n', Out_);
  std::fflush(Out_);
}

void TProgressPrinter::Head(const std::string& head) {
  // A head that starts with a status line "HTTP/" is an answer. Empty pieces, such as the blank
  // line ending the head, are skipped.
  const QString prefix = head.rfind("HTTP/", 0) == 0 ? QStringLiteral("< ") : QStringLiteral("> ");
  for (const QString& line :
       QString::fromUtf8(head).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
    Line(prefix + line);
}

void TProgressPrinter::SetFigures(const TProgressSnapshot& progress) {
  Figures_ = progress;
  // Changed_ lets RunEnded know whether the last figures were ever printed off a terminal.
  HaveFigures_ = Changed_ = true;
}

void TProgressPrinter::SetTick(const TProgressSnapshot& tick) {
  Timed_ = TimerTextsOf(tick);
  // Off a terminal, ticks 5, 10, 15 and so on each print a line.
  if (!Terminal_ && ++Ticks_ % SecondsPerPlainLine == 0) Show();
}

void TProgressPrinter::Redraw() {
  if (Terminal_) Show();
}

void TProgressPrinter::RunEnded() {
  if (!Terminal_ && Changed_) Show();
  Clear();
}

void TProgressPrinter::Reset() {
  Clear();
  Name_.clear();
  HaveFigures_ = Changed_ = false;
  Timed_ = {};
  Ticks_ = 0;
}

void TProgressPrinter::Clear() {
  if (!Drawn_) return;
  // Carriage return and erase-to-end-of-line remove the drawn progress line.
  std::fputs("\r\x1b[K", Out_);
  std::fflush(Out_);
  Drawn_ = false;
}

void TProgressPrinter::Show() {
  if (Quiet_ || !HaveFigures_) return;
  Changed_ = false;
  if (Terminal_) {
    const TProgressLineTexts texts{
        Name_, Figures_.SizeKnown() ? kovaro::TitlePercent(Figures_.Position, Figures_.Total) : -1,
        QString::fromStdString(SizeText(Figures_.Position)), QString::fromStdString(Timed_.Speed),
        QString::fromStdString(Timed_.Remaining)};
    // Frames_ advances on every draw and moves the marker of a size-less bar.
    const QString line = ProgressLine(texts, TerminalColumns(::fileno(Out_)), Frames_++);
    // The trailing erase removes leftovers of a longer earlier line.
    std::fputs(("\r" + line + "\x1b[K").toUtf8().constData(), Out_);
    Drawn_ = true;
  } else {
    const kovaro::TProgressTexts shown = ProgressTextsOf(Figures_);
    std::string line = "  " + shown.Megabytes + " | " + shown.Percent;
    if (!Timed_.Speed.empty()) line += " | " + Timed_.Speed + " | " + Timed_.Remaining;
    std::fputs((line + "\n").c_str(), Out_);
  }
  std::fflush(Out_);
}
