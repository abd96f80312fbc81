/*
 * Parses one HTTP response incrementally from arbitrary byte runs. Feed splits non-body input into
 * lines, carrying a partial line in Line_ and a pending LF in SkipLf_ across calls, and TakeLine
 * routes each line by phase through status, headers and body. Body bytes of length-delimited units
 * bypass line splitting through FeedUnit or the DirectBuffer/FeedDirect pair. Header lines are
 * joined with their continuations before FlushPendingHeader reads the framing headers, and
 * BeginBody picks the framing at the blank line. Body bytes wait in the pending area until a full
 * block, the body's end or a stop hands them on through Deliver, and Finish is the single exit
 * after which later bytes are only counted.
 */
#include "http/http_response_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "http/ascii_text.h"

namespace {

using ascii_text::AllDigits;
using ascii_text::HexValue;
using ascii_text::StartsNoCase;
using ascii_text::Trim;
using ascii_text::TrimRight;

// A signed decimal that fits 64 bits, nothing else.
bool ParseDecimal(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Checked before multiplying: with the limit 9223372036854775807, a result of
    // 922337203685477580 accepts a final digit up to 7 and refuses 8.
    if (result > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return false;
    result = result * 10 + (c - '0');
  }
  value = negative ? -result : result;
  return true;
}

enum class THexRead { hrValue, hrNotHex, hrTooLarge };

// A chunk size: hexadecimal digits, leading zeros allowed, up to 2^63 - 1.
THexRead ParseHex(std::string_view text, std::int64_t& value) {
  if (text.empty()) return THexRead::hrNotHex;
  std::int64_t result = 0;
  bool tooLarge = false;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return THexRead::hrNotHex;
    // Once too large, scanning continues so that a later non-hex character still reports hrNotHex
    // rather than hrTooLarge; digits stop accumulating so the value cannot overflow.
    if (result > (std::numeric_limits<std::int64_t>::max() - digit) / 16) tooLarge = true;
    if (!tooLarge) result = result * 16 + digit;
  }
  if (tooLarge) return THexRead::hrTooLarge;
  value = result;
  return THexRead::hrValue;
}

}  // namespace

THttpResponseReader::THttpResponseReader(bool headRequest, std::vector<std::string>& headers,
                                         TMemoryStream& document,
                                         std::atomic<std::int64_t>& downloadSize)
    : Head_(headRequest), Headers_(headers), Document_(document), DownloadSize_(downloadSize) {}

THttpResponseReader::~THttpResponseReader() = default;

// The read is bounded by both the unit and the block: with 65000 bytes pending and 10000 left in
// the unit it is 536.
std::size_t THttpResponseReader::WantBytes() const {
  if (Phase_ == rpBody && (Body_ == bsLength || Body_ == bsChunkData)) {
    const std::size_t toBlockEnd = BlockSize - Pending_;
    return static_cast<std::size_t>(
        std::min<std::int64_t>(UnitRemaining_, static_cast<std::int64_t>(toBlockEnd)));
  }
  return BlockSize;
}

void THttpResponseReader::Feed(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // After the response ends, the remaining bytes (such as chunked trailers) are only counted.
    if (Phase_ == rpDone) {
      Extra_ += size - i;
      return;
    }
    // A CR ended the previous line; an LF right after it, even at the start of the next run,
    // belongs to that line ending and is dropped, while any other byte is processed normally.
    if (SkipLf_) {
      SkipLf_ = false;
      if (data[i] == '\n') {
        if (Phase_ != rpBody) ++HeadBytes_;
        ++i;
        continue;
      }
    }
    if (Phase_ == rpBody && (Body_ == bsLength || Body_ == bsChunkData)) {
      i += FeedUnit(data + i, size - i);
      continue;
    }
    if (Phase_ == rpBody && Body_ == bsUntilClose) {
      TakeUntilClose(data + i, size - i);
      i = size;
      continue;
    }
    // Outside unit bodies the input is scanned to the next CR or LF; a partial line waits in Line_
    // until a later run completes it.
    const char* begin = data + i;
    const char* end =
        std::find_if(begin, data + size, [](char c) { return c == '\r' || c == '\n'; });
    Line_.append(begin, end);
    const bool lineEnded = end != data + size;
    // Line ends count too: endless empty lines end the head like any other bytes.
    if (Phase_ != rpBody) HeadBytes_ += static_cast<std::size_t>(end - begin) + (lineEnded ? 1 : 0);
    // In the body phase HeadBytes_ no longer grows, so only a chunk line longer than MaxLineBytes
    // can trip this.
    if (Line_.size() > MaxLineBytes || HeadBytes_ > MaxHeadBytes) {
      Refuse(Phase_ == rpBody ? maChunkLineTooLong : maHeadTooLong);
      return;
    }
    if (!lineEnded) return;
    SkipLf_ = *end == '\r';
    i = static_cast<std::size_t>(end - data) + 1;
    // Moving out and clearing leaves Line_ empty for the next line whatever the moved-from state,
    // before TakeLine changes the phase.
    const std::string line = std::move(Line_);
    Line_.clear();
    TakeLine(line);
  }
}

void THttpResponseReader::TakeLine(std::string_view line) {
  switch (Phase_) {
    case rpStatus:
      // Empty lines before any status line are skipped, though they still count toward
      // MaxHeadBytes.
      if (line.empty()) return;
      // A first line not starting with HTTP/ means a response without a head: the code is 0, and
      // this line with its ending restored as CRLF, plus everything after it, is a body read until
      // close.
      if (!StatusSeen_ && !StartsNoCase(line, "HTTP/")) {
        ResultCode_ = 0;
        ReachedBody_ = true;
        Framing_ = bfUntilClose;
        Phase_ = rpBody;
        Body_ = bsUntilClose;
        OfferBody();
        TakeUntilClose(line.data(), line.size());
        TakeUntilClose("\r\n", 2);
        return;
      }
      StatusLine(line);
      return;
    case rpHeaders:
      HeaderLine(line);
      return;
    case rpBody:
      // bsChunkEnd swallows the line that ends the chunk data, whatever its content, and then
      // expects the next size line.
      if (Body_ == bsChunkSize)
        ChunkSizeLine(line);
      else if (Body_ == bsChunkEnd)
        Body_ = bsChunkSize;
      return;
    case rpDone:
      return;
  }
}

void THttpResponseReader::StatusLine(std::string_view line) {
  // The code is the word after the first run of spaces, e.g. "HTTP/1.1 200 OK" gives 200; a
  // missing, non-numeric or over-nine-digit word leaves 0, and nine digits cannot overflow
  // ParseDecimal.
  std::string_view word;
  if (const auto space = line.find(' '); space != std::string_view::npos) {
    word = line.substr(space + 1);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    word = word.substr(0, word.find(' '));
  }
  std::int64_t code = 0;
  const bool digitsOnly =
      !word.empty() && word.size() <= 9 &&
      std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digitsOnly) ParseDecimal(word, code);
  Phase_ = rpHeaders;
  // An interim answer leaves no trace: the reader waits for the final status line as before.
  if (code >= 100 && code <= 199 && code != 101) {
    Interim_ = true;
    return;
  }
  StatusSeen_ = true;
  Headers_.emplace_back(line);
  ResultCode_ = static_cast<int>(code);
}

void THttpResponseReader::HeaderLine(std::string_view line) {
  // The lines of an interim head are dropped; its blank line returns the reader to rpStatus for
  // the next status line.
  if (Interim_) {
    if (line.empty()) {
      Interim_ = false;
      Phase_ = rpStatus;
    }
    return;
  }
  if (line.empty()) {
    FlushPendingHeader();
    Headers_.emplace_back();
    BeginBody();
    return;
  }
  // A line starting with a space, tab, quote, colon or equals sign continues the previous header:
  // its tabs become spaces, and it is trimmed and joined with one space. With no header pending,
  // it starts a new header instead.
  const char first = line.front();
  const bool continuation =
      first == ' ' || first == '\t' || first == '"' || first == ':' || first == '=';
  if (continuation && HasPending_) {
    std::string joined(line);
    std::replace(joined.begin(), joined.end(), '\t', ' ');
    PendingHeader_ += ' ';
    PendingHeader_ += Trim(joined);
    return;
  }
  FlushPendingHeader();
  PendingHeader_ = line;
  HasPending_ = true;
}

void THttpResponseReader::FlushPendingHeader() {
  if (!HasPending_) return;
  HasPending_ = false;
  const std::string line(TrimRight(PendingHeader_));
  PendingHeader_.clear();
  Headers_.push_back(line);
  // Without a colon, find gives npos and npos + 1 wraps to 0, so the value is the whole line; such
  // a line matches none of the names below.
  const std::string_view value = Trim(std::string_view(line).substr(line.find(':') + 1));
  if (StartsNoCase(line, "CONTENT-LENGTH:")) {
    TakeLength(value);
  } else if (StartsNoCase(line, "TRANSFER-ENCODING:")) {
    // Any mention of chunked in the value, in any case, turns on chunked framing.
    if (ascii_text::ToUpper(value).find("CHUNKED") != std::string::npos) Chunked_ = true;
  } else if (StartsNoCase(line, "CONTENT-ENCODING:")) {
    // Repeated lines make one list, as the protocol combines them.
    if (!ContentEncoding_.empty() && !value.empty()) ContentEncoding_ += ", ";
    ContentEncoding_ += value;
  }
}

// RFC 9110, 8.6: repeated equal values (lines or a list) are one length; differing ones are an
// error. A value that is no number at all is not taken as a length.
void THttpResponseReader::TakeLength(std::string_view value) {
  // The first fault ends the scan, and HasLength_ carries across lines. For example, "5, 5" sets
  // the length 5 and "5, 6" gives maTwoLengths. An item such as "abc" is skipped, and "-1" gives
  // maNegativeLength.
  while (!value.empty() && LengthFault_ == maNone) {
    const auto comma = value.find(',');
    const std::string_view item = Trim(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (item.empty()) continue;
    const bool negative = item.front() == '-';
    const std::string_view digits = item.substr(negative || item.front() == '+' ? 1 : 0);
    if (!AllDigits(digits)) continue;
    std::int64_t length = 0;
    if (negative) {
      LengthFault_ = maNegativeLength;
    } else if (!ParseDecimal(digits, length)) {
      LengthFault_ = maLengthTooLarge;
    } else if (HasLength_ && length != Length_) {
      LengthFault_ = maTwoLengths;
    } else {
      HasLength_ = true;
      Length_ = length;
    }
  }
}

void THttpResponseReader::BeginBody() {
  // HEAD answers, 204 and 304 have no body whatever their headers say, though a stated length is
  // still reported through Announced_.
  const bool bodyless = Head_ || ResultCode_ == 204 || ResultCode_ == 304;
  // Only lengths that frame the body are refused (chunked framing does not read them); the body
  // of a refused answer never begins.
  if (!bodyless && !Chunked_ && LengthFault_ != maNone) {
    Malformed_ = LengthFault_;
    Finish(false);
    return;
  }
  ReachedBody_ = true;
  Phase_ = rpBody;
  if (HasLength_ && !Chunked_) Announced_ = Length_;
  if (bodyless) {
    Framing_ = bfNone;
    OfferBody();
    Finish(true);
  } else if (Chunked_) {
    Framing_ = bfChunked;
    Body_ = bsChunkSize;
    OfferBody();
  } else if (HasLength_) {
    Framing_ = bfLength;
    OfferBody();
    // A zero length ends the body at once; a length beyond the document cap ends it unfinished
    // before any byte is read.
    if (Length_ == 0) {
      Finish(true);
    } else if (!DocumentFits(Length_)) {
      FinishTooLarge();
    } else {
      Body_ = bsLength;
      StartLengthUnit(Length_);
    }
  } else {
    Framing_ = bfUntilClose;
    Body_ = bsUntilClose;
    OfferBody();
  }
}

void THttpResponseReader::OfferBody() {
  // A sink that declines leaves Sunk_ false and the body goes to the document; the block is
  // allocated only once.
  if (Sink_ == nullptr || !Sink_->BeginBody(ResultCode_, Framing_, Announced_)) return;
  Sunk_ = true;
  if (!Block_) Block_.reset(new char[BlockSize]);
}

bool THttpResponseReader::DocumentFits(std::int64_t more) const {
  // With a sink or no cap anything fits. Comparing held with the cap first keeps the unsigned
  // subtraction from wrapping: a cap of 100 with 60 held allows 40 more but not 41.
  if (Sunk_ || MaxDocument_ == 0) return true;
  const std::size_t held = Document_.Size() + Pending_;
  return held <= MaxDocument_ && more <= static_cast<std::int64_t>(MaxDocument_ - held);
}

void THttpResponseReader::ChunkSizeLine(std::string_view line) {
  // Anything after a space and any extension after ';' are cut, so "1a;name=x" reads as 26.
  line = line.substr(0, line.find(' '));
  line = Trim(line.substr(0, line.find(';')));
  std::int64_t size = 0;
  const THexRead read = ParseHex(line, size);
  if (read == THexRead::hrTooLarge) {
    Refuse(maChunkSizeTooLarge);
  } else if (read == THexRead::hrNotHex) {
    // A size line that is not hex ends the body unfinished without marking it malformed; an
    // overflowing size is refused as malformed.
    Finish(false);
  } else if (size == 0) {
    // The zero chunk ends the body as complete, and any trailer lines after it only count as extra
    // bytes.
    Finish(true);
  } else if (!DocumentFits(size)) {
    FinishTooLarge();
  } else {
    Body_ = bsChunkData;
    StartLengthUnit(size);
  }
}

void THttpResponseReader::StartLengthUnit(std::int64_t length) {
  UnitRemaining_ = length;
  // For a chunked body the published size is the current chunk's, replaced at each new chunk.
  DownloadSize_.store(length, std::memory_order_relaxed);
}

char* THttpResponseReader::PendingArea(std::size_t count) {
  if (Sunk_) return Block_.get() + Pending_;
  return Document_.StageArea(Pending_, count);
}

// Both counters are reset first, so waiting bytes beyond count are dropped; the document always
// commits, and only a sink's Write can refuse, its error kept in SinkError_.
bool THttpResponseReader::Deliver(std::size_t count) {
  Pending_ = Kept_ = 0;
  if (count == 0) return true;
  if (!Sunk_) {
    Document_.Commit(count);
    return true;
  }
  SinkError_ = Sink_->Write(Block_.get(), count);
  return SinkError_ == 0;
}

std::size_t THttpResponseReader::FeedUnit(const char* data, std::size_t size) {
  std::size_t consumed = 0;
  // AdvanceUnit can end the unit or the response, so the state is rechecked on each pass and the
  // rest of the run, such as the CRLF after a chunk, is left to Feed.
  while (consumed < size && Phase_ == rpBody && (Body_ == bsLength || Body_ == bsChunkData)) {
    const std::size_t take = std::min(WantBytes(), size - consumed);
    std::memcpy(PendingArea(take), data + consumed, take);
    consumed += take;
    AdvanceUnit(take);
  }
  return consumed;
}

char* THttpResponseReader::DirectBuffer() {
  // While a CR is pending, its LF must pass through Feed, so no direct read is offered then.
  if (SkipLf_ || Phase_ != rpBody || (Body_ != bsLength && Body_ != bsChunkData)) return nullptr;
  return PendingArea(WantBytes());
}

void THttpResponseReader::FeedDirect(std::size_t count) {
  // The count is clamped so a read larger than offered cannot overrun the unit or the block.
  AdvanceUnit(std::min(count, WantBytes()));
}

void THttpResponseReader::AdvanceUnit(std::size_t count) {
  Pending_ += count;
  UnitRemaining_ -= static_cast<std::int64_t>(count);
  // At a chunk's end every pending byte belongs to a finished chunk, so Kept_ catches up with
  // Pending_; the chunk's trailing line ending is then read as a line.
  if (UnitRemaining_ == 0) {
    if (Body_ == bsLength) {
      Finish(true);
      return;
    }
    Body_ = bsChunkEnd;
    Kept_ = Pending_;
  }
  // A full block is handed on; a refused sink write ends the response unfinished.
  if (Pending_ == BlockSize && !Deliver(Pending_)) Finish(false);
}

void THttpResponseReader::TakeUntilClose(const char* data, std::size_t size) {
  while (size > 0 && Phase_ == rpBody) {
    const std::size_t take = std::min(size, BlockSize - Pending_);
    // The cap is checked for each piece, so a document ends unfinished just before the piece that
    // would pass it.
    if (!DocumentFits(static_cast<std::int64_t>(take))) {
      FinishTooLarge();
      return;
    }
    std::memcpy(PendingArea(take), data, take);
    data += take;
    size -= take;
    Pending_ += take;
    Kept_ = Pending_;
    // The document shows every byte at once; the sink takes whole blocks.
    if ((!Sunk_ || Pending_ == BlockSize) && !Deliver(Pending_)) Finish(false);
  }
}

void THttpResponseReader::FinishTooLarge() {
  TooLarge_ = true;
  Finish(false);
}

void THttpResponseReader::Refuse(TMalformedAnswer what) {
  // A finished response keeps its state; otherwise the fault is recorded and Stop ends the
  // response unfinished in every phase.
  if (Phase_ == rpDone) return;
  Malformed_ = what;
  Stop(scFailed);
}

void THttpResponseReader::Finish(bool complete) {
  // Finish takes effect once; later calls do nothing.
  if (Phase_ == rpDone) return;
  // A sink takes every byte that arrived, each the file's byte at its place; the document keeps
  // only finished units. After a refused write nothing more goes to the sink.
  const std::size_t handed = complete || Sunk_ ? Pending_ : Kept_;
  // For example, a chunked body stopping midway in its second chunk hands the document only the
  // waiting bytes of the first chunk, while a sink gets both. After a failed sink write nothing
  // more is handed on, and a failed final hand-over leaves the response unfinished.
  if (SinkError_ == 0 && !Deliver(handed)) complete = false;
  Pending_ = Kept_ = 0;
  Complete_ = complete;
  Phase_ = rpDone;
}

void THttpResponseReader::Stop(TStopCause cause) {
  // A stop inside the head still records the header lines that came and a blank line after them,
  // while a stop before any final status line appends CRLF to the document and leaves the code 0.
  // In both cases the response ends unfinished with no framing.
  switch (Phase_) {
    case rpHeaders:
      if (!Interim_) {
        FlushPendingHeader();
        Headers_.emplace_back();
        break;
      }
      // Only an interim answer came: as if none had.
      Interim_ = false;
      [[fallthrough]];
    case rpStatus:
      Document_.Append("\r\n", 2);
      ResultCode_ = 0;
      break;
    case rpBody:
      // Only a body read until close and ended by an orderly close counts as complete; every other
      // stop in the body leaves it unfinished.
      Finish(Body_ == bsUntilClose && cause == scClosed);
      return;
    case rpDone:
      return;
  }
  Framing_ = bfNone;
  Finish(false);
}
