#include "transfer/range_connections.h"

#include <functional>
#include <new>

#include "http/http_headers.h"

namespace {

using enum TOutcomeKind;

// Takes the body of a ranged request into the file when it is of the same file and brings the
// range asked; a body of another version of the file (another total or validator) starts the
// file over, never spliced. The same file answered whole means the server serves no ranges:
// one connection goes on alone.
class TRangeSink : public TBodySink {
 public:
  enum TAnswer {
    // No body of the file.
    raNone,
    // The range asked, or a body that covers it.
    raRange,
    // The whole file, read by another connection that goes on alone.
    raServedElsewhere,
  };

  TRangeSink(TFileShare& share, const TFileFacts& facts, const THTTPSend& http, int slot)
      : Share_(share), Facts_(facts), Http_(http), Slot_(slot), Writer_(share, slot) {}

  void Expect(TByteRange range) {
    Range_ = range;
    Answer_ = raNone;
    // How the last request ended says nothing of this one.
    Writer_.Begin(range.Begin);
  }
  TAnswer Answer() const { return Answer_; }
  const TSlotWriter& Writer() const { return Writer_; }

  bool BeginBody(int code, TBodyFraming, std::int64_t length) override;
  int Write(const char* data, std::size_t size) override {
    return Answer_ == raRange ? Writer_.Write(data, size) : ECANCELED;
  }

 private:
  TFileShare& Share_;
  const TFileFacts& Facts_;
  const THTTPSend& Http_;
  const int Slot_;
  TSlotWriter Writer_;
  TByteRange Range_;
  TAnswer Answer_ = raNone;
};

bool TRangeSink::BeginBody(int code, TBodyFraming, std::int64_t length) {
  Answer_ = raNone;
  if (Http_.BodyEncoded() || (code != 200 && code != 206)) return false;
  const bool sameValidator = FindValidator(Http_.Headers()) == Facts_.Validator;
  std::int64_t first = 0;
  std::int64_t total = length;
  if (code == 206 &&
      !ParseContentRange(FindHeader(Http_.Headers(), "content-range"), first, total)) {
    return false;
  }
  if (!sameValidator || total != Facts_.Size) {
    Share_.ChangedOnServer();
    return false;
  }
  if (code == 200 && Share_.GoSolo(Slot_) != Slot_) {
    Answer_ = raServedElsewhere;
    return false;
  }
  // A part that begins later than asked leaves bytes out: the range goes back.
  if (first > Range_.Begin) return false;
  Answer_ = raRange;
  Writer_.Begin(first);
  return true;
}

// Why a ranged request did not bring its range, nothing when it did or needs not.
std::optional<TRunOutcome> RangeFailure(const TRangeSink& sink, const THTTPSend& http) {
  const TSlotWriter& writer = sink.Writer();
  switch (writer.End()) {
    case TWriteEnd::weFault:
      return writer.Fault();
    case TWriteEnd::weFileError:
      return TRunOutcome{okCannotWrite, writer.FileError()};
    case TWriteEnd::weRangeEnded:
    case TWriteEnd::weStopped:
      return std::nullopt;
    case TWriteEnd::weNone:
      break;
  }
  if (sink.Answer() == TRangeSink::raServedElsewhere) return std::nullopt;
  const TTransportFacts facts = TransportFactsOf(http);
  if (sink.Answer() == TRangeSink::raNone) {
    if (!facts.StatusLineArrived) return TransportFailure(facts).value_or(TRunOutcome{okNoAnswer});
    const int code = http.ResultCode();
    return code == 206 ? TRunOutcome{okCannotResume} : TRunOutcome{okFileServerCode, code};
  }
  return TransportFailure(facts).value_or(TRunOutcome{okCutShort});
}

}  // namespace

void RangeLoop(TFileShare& share, const TFileFacts& facts, THTTPSend& http, int slot) {
  TRangeSink sink(share, facts, http, slot);
  http.SetBodySink(&sink);
  const std::stop_token stop = share.Stop.get_token();
  while (const std::optional<TByteRange> range = share.Plan->Claim(slot, stop)) {
    http.Headers().clear();
    http.Document().Clear();
    sink.Expect(*range);
    http.SetRangeFrom(range->Begin);
    http.SetRangeTo(range->End - 1);
    http.SetIfRange(facts.Validator);
    share.RequestBegins(slot, &http);
    http.SendRequest("GET", facts.Url);
    share.RequestBegins(slot, nullptr);
    const std::optional<TRunOutcome> failure = RangeFailure(sink, http);
    const bool dropped = share.Plan->Dropped(slot);
    share.Plan->Release(slot);
    if (failure) {
      // A connection stopped because another goes on alone, or whose range others fetch, has
      // not failed.
      const bool stopped = stop.stop_requested() || share.Stopped(slot) || dropped;
      if (!stopped) share.Fail(*failure, OfTheFile(*failure));
      break;
    }
  }
  http.SetBodySink(nullptr);
}

void OtherConnection(TFileShare& share, const TFileFacts& facts, const TCookieJar& cookies,
                     int slot) {
  try {
    const std::unique_ptr<THTTPSend> http = MakeClient(share.Input.Settings);
    http->SetCookieJar(cookies);
    THTTPSend* const client = http.get();
    const std::stop_callback abort(share.Stop.get_token(), [client] { client->Abort(); });
    const std::stop_callback alone(share.OthersStop.get_token(), [&share, client, slot] {
      if (share.Stopped(slot)) client->Abort();
    });
    if (share.Wanted(slot, share.Plan->Slots())) RangeLoop(share, facts, *http, slot);
    return;
  } catch (const std::bad_alloc&) {
    share.Fail(TRunOutcome{okOutOfMemory}, true);
  } catch (...) {
    share.Fail(TRunOutcome{okInternalError}, true);
  }
  share.Plan->Release(slot);
}
