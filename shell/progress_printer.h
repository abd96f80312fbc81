#pragma once

#include <QString>
#include <cstdio>
#include <string>

#include "transfer/progress_counter.h"

// The texts of one file's progress line on a terminal, each already in the user's notation.
struct TProgressLineTexts {
  QString Name;
  // Whole per cent of an announced size; negative when the size is not announced.
  int Percent = -1;
  QString Megabytes;
  QString Speed;
  QString Remaining;
};

// The line as a download manager draws it on a terminal of columns columns: the file's name
// (shortened in the middle to fit), the per cent, a bar, the megabytes, the speed and the
// remaining time; never longer than columns - 1, so the terminal never wraps it. Without an
// announced size the bar shows a marker that moves with frame.
QString ProgressLine(const TProgressLineTexts& texts, int columns, int frame);

// The columns of the terminal on descriptor fd: its window size, else COLUMNS, else 80.
int TerminalColumns(int fd);

// Status texts and progress of the command line on messages. On a terminal the progress is one
// line with the file's name and a bar, redrawn in place a few times a second and cleared before
// anything else is printed; elsewhere it is a plain line every few seconds. Quiet prints
// failures only.
class TProgressPrinter {
 public:
  // Redraws a second on a terminal; ticks between plain lines elsewhere.
  static constexpr int RedrawsPerSecond = 4;
  static constexpr int SecondsPerPlainLine = 5;

  TProgressPrinter(std::FILE* out, bool quiet);

  bool Terminal() const { return Terminal_; }

  // A status text, or a failure, which quiet prints too.
  void Line(const QString& text, bool failure = false);
  // The head of a request ("> " before each line) or of an answer ("< ").
  void Head(const std::string& head);

  // The name of the file being downloaded, for the terminal's line.
  void SetName(const QString& name) { Name_ = name; }
  // The latest figures of the body: the one place that reads them.
  void SetFigures(const TProgressSnapshot& progress);
  // The one-second tick's figures (speed and remaining time).
  void SetTick(const TProgressSnapshot& tick);
  // A terminal's redraw.
  void Redraw();
  // The body is complete: a terminal shows its figures at once, whatever the pace.
  void BodyEnded() { Redraw(); }
  // The run has ended: elsewhere its last figures are told once, a terminal's line goes.
  void RunEnded();
  // A new download: no figures yet.
  void Reset();
  void Clear();

 private:
  void Show();

  std::FILE* Out_;
  bool Terminal_;
  bool Quiet_;
  QString Name_;
  TProgressSnapshot Figures_;
  bool HaveFigures_ = false;
  // Figures that have come since the last line.
  bool Changed_ = false;
  kovaro::TTimerTexts Timed_;
  int Ticks_ = 0;
  int Frames_ = 0;
  bool Drawn_ = false;
};
