// The response reader fed any bytes in any split: whole, in runs of fuzzed sizes, and the way
// the client's socket loop feeds it (reads bounded by WantBytes, straight into DirectBuffer),
// keeping the body or handing it to a sink, with or without a cap on the document. Every way
// must read the same response (Content-Encoding included), a sunk body must equal the kept one,
// and memory must stay bounded by what arrived.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http/http_protocol.h"
#include "http/memory_stream.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Takes every body and checks the size of each run.
class TStringSink : public TBodySink {
 public:
  bool BeginBody(int, TBodyFraming, std::int64_t) override {
    ++Begun;
    return true;
  }
  int Write(const char* data, std::size_t size) override {
    Check(size > 0 && size <= THttpResponseReader::BlockSize);
    Body.append(data, size);
    return 0;
  }
  int Begun = 0;
  std::string Body;
};

struct TOutcome {
  std::vector<std::string> Headers;
  std::string Body;
  int ResultCode = 0;
  TBodyFraming Framing = bfNone;
  bool Complete = false;
  bool ReachedBody = false;
  std::int64_t DownloadSize = 0;
  std::size_t Extra = 0;
  std::size_t Capacity = 0;
  bool StatusLine = false;
  std::int64_t Announced = -1;
  std::string ContentEncoding;
  bool Sunk = false;
  bool TooLarge = false;
  std::string Document;  // what stayed in the document when a sink took the body
};

// Sizes of the reads, drawn from the fuzzed seed bytes; the last one repeats.
class TSplits {
 public:
  TSplits(const std::uint8_t* seed, std::size_t size) : Seed_(seed), Size_(size) {}
  std::size_t Next() {
    if (Size_ == 0) return 65536;
    const std::uint8_t b = Seed_[Index_ < Size_ ? Index_++ : Size_ - 1];
    // Mostly short reads, sometimes long ones that cross blocks.
    return b < 0xF0 ? std::size_t{b} + 1 : static_cast<std::size_t>(b - 0xEF) * 4096;
  }

 private:
  const std::uint8_t* Seed_;
  std::size_t Size_;
  std::size_t Index_ = 0;
};

enum TWay { wWhole, wRuns, wSocketLoop };

TOutcome Read(TWay way, bool head, TStopCause cause, const char* bytes, std::size_t size,
              TSplits splits, TStringSink* sink = nullptr, std::size_t maxDocument = 0) {
  TOutcome outcome;
  TMemoryStream document;
  std::atomic<std::int64_t> downloadSize{0};
  THttpResponseReader reader(head, outcome.Headers, document, downloadSize);
  reader.SetSink(sink);
  reader.SetMaxDocumentSize(maxDocument);
  std::size_t at = 0;
  if (way == wWhole) {
    reader.Feed(bytes, size);
    at = size;
  }
  while (at < size && !(way == wSocketLoop && reader.Done())) {
    std::size_t n = std::min(splits.Next(), size - at);
    if (way == wSocketLoop) {
      n = std::min(n, reader.WantBytes());
      Check(n > 0);
      if (char* direct = reader.DirectBuffer()) {
        std::memcpy(direct, bytes + at, n);
        reader.FeedDirect(n);
      } else {
        reader.Feed(bytes + at, n);
      }
    } else {
      reader.Feed(bytes + at, n);
    }
    at += n;
    outcome.Capacity = std::max(outcome.Capacity, document.Capacity());
  }
  if (!reader.Done()) reader.Stop(cause);
  outcome.Sunk = reader.Sunk();
  if (outcome.Sunk) {
    outcome.Body = sink->Body;
    outcome.Document.assign(document.View());
  } else {
    outcome.Body.assign(document.View());
  }
  outcome.StatusLine = reader.StatusLineArrived();
  outcome.Announced = reader.AnnouncedLength();
  outcome.ContentEncoding = reader.ContentEncoding();
  outcome.TooLarge = reader.DocumentTooLarge();
  outcome.ResultCode = reader.ResultCode();
  outcome.Framing = reader.Framing();
  outcome.Complete = reader.Complete();
  outcome.ReachedBody = reader.ReachedBody();
  outcome.DownloadSize = downloadSize.load();
  outcome.Extra = reader.ExtraBytes();
  outcome.Capacity = std::max(outcome.Capacity, document.Capacity());
  return outcome;
}

bool SameResponse(const TOutcome& a, const TOutcome& b) {
  return a.Headers == b.Headers && a.Body == b.Body && a.ResultCode == b.ResultCode &&
         a.Framing == b.Framing && a.Complete == b.Complete && a.ReachedBody == b.ReachedBody &&
         a.DownloadSize == b.DownloadSize && a.StatusLine == b.StatusLine &&
         a.Announced == b.Announced && a.ContentEncoding == b.ContentEncoding;
}

// A sink takes every byte of the body that arrived, the document only those of finished units:
// what the document kept begins the sunk body, a whole response reads the same, and everything
// else about the response is the same.
bool SameAsSunk(const TOutcome& kept, const TOutcome& sunk) {
  TOutcome same = sunk;
  same.Body = kept.Body;
  return SameResponse(kept, same) && sunk.Body.compare(0, kept.Body.size(), kept.Body) == 0 &&
         (!kept.Complete || sunk.Body == kept.Body);
}

}  // namespace

// Input: one byte of options (HEAD request, how the stream ends, how many seed bytes follow),
// the seed bytes that choose the read sizes, then the response bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const bool head = (options & 1) != 0;
  const TStopCause cause = static_cast<TStopCause>((options >> 1) & 3);
  const std::size_t seedSize = std::min<std::size_t>(options >> 3, size - 1);
  const TSplits splits(data + 1, seedSize);
  const char* bytes = reinterpret_cast<const char*>(data + 1 + seedSize);
  const std::size_t count = size - 1 - seedSize;

  const TOutcome whole = Read(wWhole, head, cause, bytes, count, splits);
  const TOutcome runs = Read(wRuns, head, cause, bytes, count, splits);
  const TOutcome loop = Read(wSocketLoop, head, cause, bytes, count, splits);
  Check(SameResponse(whole, runs));
  Check(whole.Extra == runs.Extra);
  Check(SameResponse(whole, loop));

  // A sink takes the body the document would have kept and what arrived of an unfinished unit,
  // and the document stays empty (before any body it holds the mark of a missing response, as it
  // does without a sink).
  TStringSink wholeSink, loopSink;
  const TOutcome sunk = Read(wWhole, head, cause, bytes, count, splits, &wholeSink);
  const TOutcome sunkLoop = Read(wSocketLoop, head, cause, bytes, count, splits, &loopSink);
  for (const TOutcome* o : {&sunk, &sunkLoop}) {
    Check(SameAsSunk(whole, *o));
    Check(o->Sunk == whole.ReachedBody);
    if (o->Sunk) Check(o->Document.empty());
    Check(o->Capacity <= THttpResponseReader::BlockSize);
  }
  Check(wholeSink.Begun == (whole.ReachedBody ? 1 : 0));

  // A cap keeps no more than itself, and a body within it reads as without one.
  const std::size_t cap = (std::size_t{options} << 4) + 1;
  const TOutcome capped = Read(wSocketLoop, head, cause, bytes, count, splits, nullptr, cap);
  if (capped.TooLarge) {
    Check(!capped.Complete && capped.Body.size() <= cap);
    Check(whole.Body.compare(0, capped.Body.size(), capped.Body) == 0);
  } else {
    Check(SameResponse(whole, capped));
  }

  // The body is made of bytes that arrived (a first line that is not a status line is kept with
  // its line end rebuilt as CR LF); room grows with them, never with an announced length: at
  // most twice what arrived and one block waiting.
  Check(whole.Body.size() <= count + 2);
  for (const TOutcome* o : {&whole, &runs, &loop})
    Check(o->Capacity <= 2 * (count + 2 + THttpResponseReader::BlockSize));
  // A body of announced length is whole exactly when it has that length, and never longer.
  if (whole.Framing == bfLength) {
    Check(whole.Body.size() <= static_cast<std::uint64_t>(whole.DownloadSize));
    if (whole.Complete) Check(whole.Body.size() == static_cast<std::uint64_t>(whole.DownloadSize));
  }
  return 0;
}
