/*
 * Counts a run's file bytes and times the current try under one mutex. The writing side calls
 * BeginBody for each body, Add for each write and EndTry at the end. Any thread may take a
 * Snapshot, whose TrySeconds is computed at that moment. The free functions turn a snapshot into
 * read-outs in the system locale's notation.
 */
#include "transfer/progress_counter.h"

#include <QLocale>
#include <algorithm>
#include <limits>

#include "transfer/status_texts.h"

namespace {

// Taken from the system locale on each call, so the read-outs follow the user's notation.
std::string DecimalSeparator() { return QLocale::system().decimalPoint().toStdString(); }

}  // namespace

void TProgressCounter::BeginBody(std::int64_t kept, std::int64_t total) {
  std::lock_guard lock(Mutex_);
  // Bytes of an earlier run are those of the first body; a later body that starts over drops them.
  const std::int64_t earlier = Figures_.Begun ? std::min(Figures_.Earlier, kept) : kept;
  // A negative total becomes -1; the position starts at the kept bytes, and the try's bytes and
  // time start at zero.
  Figures_ = {true, true, kept, total >= 0 ? total : -1, 0, 0, earlier};
  FirstByte_.reset();
  Ended_.reset();
}

void TProgressCounter::Add(std::int64_t bytes) {
  if (bytes <= 0) return;
  std::lock_guard lock(Mutex_);
  // Timing starts at the first real byte, not at BeginBody, so the wait for the answer does not
  // lower the speed.
  if (!FirstByte_) FirstByte_ = TClock::now();
  // The announced total, or without one the largest int64, is the cap passed to AddToPosition.
  const std::int64_t maximum =
      Figures_.SizeKnown() ? Figures_.Total : std::numeric_limits<std::int64_t>::max();
  Figures_.Position = kovaro::AddToPosition(Figures_.Position, bytes, maximum);
  Figures_.TryBytes = kovaro::AddToPosition(Figures_.TryBytes, bytes, maximum);
}

void TProgressCounter::EndTry() {
  std::lock_guard lock(Mutex_);
  // Only a receiving try gets an end time, so a second EndTry keeps the first one.
  if (Figures_.Receiving) Ended_ = TClock::now();
  Figures_.Receiving = false;
}

TProgressSnapshot TProgressCounter::Snapshot() const {
  std::lock_guard lock(Mutex_);
  TProgressSnapshot snapshot = Figures_;
  if (FirstByte_) {
    // A running try is measured up to now; an ended one stays frozen.
    const TClock::time_point end = Ended_ ? *Ended_ : TClock::now();
    snapshot.TrySeconds = std::chrono::duration<double>(end - *FirstByte_).count();
  }
  return snapshot;
}

kovaro::TProgressTexts ProgressTextsOf(const TProgressSnapshot& snapshot) {
  return snapshot.SizeKnown()
             ? kovaro::ProgressTexts(snapshot.Position, snapshot.Total, DecimalSeparator(),
                                     status_text::StatusString(status_text::MegabytesOf))
             : kovaro::ReceivedTexts(snapshot.Position, DecimalSeparator());
}

std::string SizeText(std::int64_t bytes) {
  return kovaro::MegabytesText(bytes, DecimalSeparator());
}

kovaro::TTimerTexts TimerTextsOf(const TProgressSnapshot& snapshot) {
  if (!snapshot.SizeKnown()) {
    return kovaro::SpeedTexts(snapshot.TryBytes, snapshot.TrySeconds, DecimalSeparator());
  }
  // The try's own bytes against what is left of the whole file.
  const std::int64_t left = snapshot.Total - snapshot.Position;
  return kovaro::TimerTexts(snapshot.TryBytes, snapshot.TryBytes + (left > 0 ? left : 0),
                            snapshot.TrySeconds, DecimalSeparator());
}
