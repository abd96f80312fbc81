/*
 * Holds what the connections of one file share and writes each connection's body into the file.
 * Each TSlotWriter passes bytes through the shared rate limit into the part file: one after the
 * other, or, when there is a plan, only the pieces its slot takes, at their offsets. After a
 * planned write it has the share review the other slots and abort requests that were dropped or
 * that brought nothing. Failures, a change on the server and going solo are recorded on the share,
 * and its stop sources end the other connections.
 */
#include "transfer/fetch_share.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <vector>

namespace {
using enum TOutcomeKind;
}  // namespace

TFileShare::TFileShare(const TRunInput& input, const std::string& folder, TPartFile& file,
                       TProgressCounter& progress, TStatusSink& status, std::stop_token tryStop)
    : Input(input),
      Folder(folder),
      File(file),
      Progress(progress),
      Status(status),
      Limit(input.Settings.SharedLimit ? input.Settings.SharedLimit
                                       : std::make_shared<TRateLimit>(input.Settings.RateLimit)),
      TryStop(std::move(tryStop)),
      FromTry(TryStop, [this] { Stop.request_stop(); }) {}

void TFileShare::Fail(const TRunOutcome& outcome, bool ofTheFile) {
  {
    const std::lock_guard lock(Mutex);
    // The first failure is kept, but a failure of the file replaces an earlier one that was not of
    // the file.
    if (!Failure || (ofTheFile && !FileFailed)) Failure = outcome;
    FileFailed = FileFailed || ofTheFile;
  }
  // Only a failure of the file ends every connection; any other failure ends only the connection
  // that reported it.
  if (ofTheFile) Stop.request_stop();
}

void TFileShare::ChangedOnServer() {
  Changed = true;
  Stop.request_stop();
}

int TFileShare::GoSolo(int slot) {
  const int solo = Plan->GoSolo(slot, 0);
  // Solo is set before OthersStop fires, so that callbacks which check Stopped(slot) already see
  // the chosen slot.
  Solo = solo;
  OthersStop.request_stop();
  return solo;
}

void TFileShare::MeasureFirst() {
  MeasuredFrom = std::chrono::steady_clock::now();
  Brought = 0;
}

bool TFileShare::Wanted(int slot, int connections) {
  // Long enough for a connection that can reach the limit to show it.
  constexpr std::chrono::milliseconds Moment{1000};
  if (!Limit->Limited()) return true;
  std::unique_lock lock(Mutex);
  const std::stop_token stop = Stop.get_token();
  // Waits until the first connection's moment has passed, a stop is requested, or another caller
  // has already measured.
  Measured.wait_until(lock, stop, MeasuredFrom + Moment, [this] { return Feedable > 0; });
  if (stop.stop_requested()) return false;
  // Only the first waiter to get here computes Feedable. With a rate of 1000 and a pace of 400, it
  // is min(connections, ceil(2.5)) = 3; with a pace of 800 (at least 750), it is 1.
  if (Feedable == 0) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - MeasuredFrom).count();
    const double pace = static_cast<double>(Brought.load()) / seconds;
    const double rate = static_cast<double>(Limit->Rate());
    // Three quarters of the limit is as good as reaching it: bursts and the start take a share.
    Feedable = pace >= rate * 3 / 4 ? 1
               : pace <= 0          ? connections
                           : std::min(connections, static_cast<int>(std::ceil(rate / pace)));
    Measured.notify_all();
  }
  return slot < Feedable;
}

void TFileShare::RequestBegins(int slot, THTTPSend* http) {
  const std::lock_guard lock(Mutex);
  Clients[static_cast<std::size_t>(slot)] = http;
  // The snapshot lets Review tell a request that has read nothing since it began.
  if (http != nullptr) ReceivedBefore[static_cast<std::size_t>(slot)] = http->ReceivedBytes();
}

void TFileShare::Review(int slot) {
  std::vector<int> ended = Plan->Overtaken();
  for (const int other : Plan->Silent(slot)) {
    bool silent = false;
    {
      const std::lock_guard lock(Mutex);
      const THTTPSend* http = Clients[static_cast<std::size_t>(other)];
      silent = http != nullptr &&
               http->ReceivedBytes() == ReceivedBefore[static_cast<std::size_t>(other)];
    }
    // Only a request that has brought no byte since it began is dropped.
    if (!silent) continue;
    Plan->Drop(other);
    ended.push_back(other);
  }
  if (ended.empty()) return;
  // Aborting under Mutex keeps RequestBegins(slot, nullptr) from clearing the client in the
  // meantime.
  const std::lock_guard lock(Mutex);
  for (const int other : ended) {
    if (THTTPSend* http = Clients[static_cast<std::size_t>(other)]) http->Abort();
  }
}

bool OfTheFile(const TRunOutcome& outcome) {
  return outcome.Kind == okCannotWrite || outcome.Kind == okCannotCreate ||
         outcome.Kind == okOutOfMemory || outcome.Kind == okInternalError;
}

int TSlotWriter::Stop(TWriteEnd end) {
  End_ = end;
  // ECANCELED is the non-zero result that ends the request; End_ records why.
  return ECANCELED;
}

int TSlotWriter::Put(std::int64_t offset, const char* data, std::int64_t size) {
  const std::int64_t turn = Share_.Limit->Turn();
  // Bytes are taken from the limit in turns. For a size of 10000 and a turn of 4096, the pieces
  // are 4096, 4096 and 1808.
  for (std::int64_t done = 0; done < size; done += turn) {
    const std::int64_t count = std::min(turn, size - done);
    if (!Share_.Limit->Take(count, Share_.Stop.get_token())) return Stop(TWriteEnd::weStopped);
    const auto bytes = static_cast<std::size_t>(count);
    // A negative offset means the bytes are written in order.
    const int error = offset < 0 ? Share_.File.Write(data + done, bytes)
                                 : Share_.File.WriteAt(offset + done, data + done, bytes);
    if (error != 0) {
      FileError_ = error;
      return Stop(TWriteEnd::weFileError);
    }
    Share_.Progress.Add(count);
    Share_.Brought += count;
  }
  Share_.File.CheckpointWhenDue();
  if (Share_.Facts.Size > 0 && Share_.File.Written() == Share_.Facts.Size &&
      !Share_.CompletionTold.exchange(true)) {
    Share_.Status.BodyCompleted();
  }
  return 0;
}

int TSlotWriter::WritePlanned(const char* data, std::size_t size) {
  TSegmentPlan& plan = *Share_.Plan;
  const std::int64_t offset = Offset_;
  // Offset_ follows the request's stream even over bytes the plan gives to other slots.
  Offset_ += static_cast<std::int64_t>(size);
  for (const TByteRange& piece : plan.Take(Slot_, offset, static_cast<std::int64_t>(size))) {
    // The piece's data starts at its distance from the start of the write: with an offset of 1000
    // and a piece at 1200, it is data + 200.
    if (const int error = Put(piece.Begin, data + (piece.Begin - offset), piece.Size())) {
      return error;
    }
    plan.Written(Slot_, piece);
  }
  // Also a request held slower than the others ends: its bytes are asked for anew.
  const bool over = plan.RangeOver(Slot_, Offset_);
  Share_.Review(Slot_);
  return over ? Stop(TWriteEnd::weRangeEnded) : 0;
}

int TSlotWriter::Write(const char* data, std::size_t size) {
  // Nothing may leave through the client: it would tell it as a broken connection.
  try {
    if (Share_.Plan) return WritePlanned(data, size);
    Offset_ += static_cast<std::int64_t>(size);
    return Put(-1, data, static_cast<std::int64_t>(size));
  } catch (const std::bad_alloc&) {
    Fault_ = TRunOutcome{okOutOfMemory};
  } catch (...) {
    Fault_ = TRunOutcome{okInternalError};
  }
  return Stop(TWriteEnd::weFault);
}
