#pragma once

// A response reader fed whatever byte runs arrive, free of sockets, and the sink that takes a
// body in place of the document.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/memory_stream.h"
#include "http/request_faults.h"

// How the body of the last response was delimited.
enum TBodyFraming {
  bfNone,        // no body: HEAD, 204, 304, or the response stopped before its body
  bfLength,      // Content-Length (also when it announced 0)
  bfChunked,     // Transfer-Encoding: chunked
  bfUntilClose,  // neither: read until the server closed the connection
};

// Takes the body of a response in place of Document(), so a file of any size costs one block of
// memory.
class TBodySink {
 public:
  virtual ~TBodySink() = default;
  // Once per response, when its body begins (after the final header lines): its status code,
  // framing and announced length (-1 when none); the client's facts of the response
  // (THTTPSend::ContentEncoding() and the rest) already hold. False leaves this body in
  // Document() as usual (for example a redirection page).
  virtual bool BeginBody(int code, TBodyFraming framing, std::int64_t length) = 0;
  // The next run of body bytes, in order, each byte once; 0 or an errno number. A non-zero
  // result ends the request at once (SinkError()).
  virtual int Write(const char* data, std::size_t size) = 0;
};

// Why the byte stream of a response ended before the reader asked for its end.
enum TStopCause {
  scClosed,  // the peer closed in order
  scTimeout,
  scAborted,
  scFailed,  // a reset or any other socket error
};

// Reads one response from the byte runs it is fed. It writes the status and header lines,
// the body, the result code and the announced length into the outputs it is given. Interim
// answers (1xx other than 101) are skipped whole.
//
// Body bytes wait in one block until they are handed on: to the document (or the sink) when the
// block is full or the body ends. At a premature end the sink is handed every byte that arrived;
// the document only the bytes of finished units: nothing of a body with a length, the finished
// chunks of a chunked one, everything of one read until close.
class THttpResponseReader {
 public:
  enum TPhase { rpStatus, rpHeaders, rpBody, rpDone };

  THttpResponseReader(bool headRequest, std::vector<std::string>& headers, TMemoryStream& document,
                      std::atomic<std::int64_t>& downloadSize);
  ~THttpResponseReader();
  THttpResponseReader(const THttpResponseReader&) = delete;
  THttpResponseReader& operator=(const THttpResponseReader&) = delete;

  // Both before the first Feed. The sink is offered the body (see TBodySink); a body left in the
  // document that would pass maxBytes (0: no cap) ends the response unfinished.
  void SetSink(TBodySink* sink) { Sink_ = sink; }
  void SetMaxDocumentSize(std::size_t maxBytes) { MaxDocument_ = maxBytes; }

  // The largest read worth making now: at most 65536, and no further than the end of a block.
  std::size_t WantBytes() const;
  // Consumes all bytes; bytes past the end of the response are counted in ExtraBytes().
  void Feed(const char* data, std::size_t size);
  // Where the next read may land directly, with room for WantBytes() bytes; null while the
  // reader needs to see the bytes itself (anything but the inside of a length-delimited unit).
  char* DirectBuffer();
  // Takes count bytes that a read put into DirectBuffer().
  void FeedDirect(std::size_t count);
  // The stream ended before the response did.
  void Stop(TStopCause cause);

  TPhase Phase() const { return Phase_; }
  bool Done() const { return Phase_ == rpDone; }
  int ResultCode() const { return ResultCode_; }
  TBodyFraming Framing() const { return Framing_; }
  bool Complete() const { return Complete_; }
  // A status line beginning with "HTTP/" came (an interim one that was skipped does not count).
  bool StatusLineArrived() const { return StatusSeen_; }
  // Content-Length of the final response, -1 when none, when the body is chunked or when the
  // lengths were refused (Malformed()).
  std::int64_t AnnouncedLength() const { return Announced_; }
  // Why the framing was refused, ending the response unfinished; maNone when it was not.
  TMalformedAnswer Malformed() const { return Malformed_; }
  // The Content-Encoding of the final response as sent (repeated lines joined by ", "), empty
  // when none.
  const std::string& ContentEncoding() const { return ContentEncoding_; }
  // The sink took this body.
  bool Sunk() const { return Sunk_; }
  bool DocumentTooLarge() const { return TooLarge_; }
  // The error number of the sink's Write that ended the response, else 0.
  int SinkError() const { return SinkError_; }
  // True once the body began (so the connection is closed and the cookies are taken).
  bool ReachedBody() const { return ReachedBody_; }
  std::size_t ExtraBytes() const { return Extra_; }

  static constexpr std::size_t BlockSize = 65536;
  // A status, header or chunk-size line, and the status and header lines together (empty lines
  // before the status line included), may not pass these: a server that never ends a line or
  // the head cannot fill the memory or hold the reader.
  static constexpr std::size_t MaxLineBytes = std::size_t{8} << 20;
  static constexpr std::size_t MaxHeadBytes = std::size_t{32} << 20;

 private:
  enum TBodyState { bsChunkSize, bsChunkData, bsChunkEnd, bsLength, bsUntilClose };

  void TakeLine(std::string_view line);
  void StatusLine(std::string_view line);
  void HeaderLine(std::string_view line);
  void FlushPendingHeader();
  void BeginBody();
  // Offers the body to the sink; Framing_, ResultCode_ and Announced_ are set.
  void OfferBody();
  void ChunkSizeLine(std::string_view line);
  void StartLengthUnit(std::int64_t length);
  void Finish(bool complete);
  // Ends the body unfinished because the document would pass its cap.
  void FinishTooLarge();
  // Ends the response unfinished: its framing cannot be trusted.
  void Refuse(TMalformedAnswer what);
  // One value of a Content-Length line ("5" or a list such as "5, 5").
  void TakeLength(std::string_view value);
  // Feeds body bytes of a length-delimited unit; returns the count consumed.
  std::size_t FeedUnit(const char* data, std::size_t size);
  void AdvanceUnit(std::size_t count);
  // Takes bytes of a body read until close (or of a first line that is no status line).
  void TakeUntilClose(const char* data, std::size_t size);
  // Where the next count body bytes wait: the document's room past its end, or the sink's block.
  char* PendingArea(std::size_t count);
  // Hands the first count waiting bytes on and drops the rest; false when the sink refused.
  bool Deliver(std::size_t count);
  bool DocumentFits(std::int64_t more) const;

  bool Head_;
  std::vector<std::string>& Headers_;
  TMemoryStream& Document_;
  std::atomic<std::int64_t>& DownloadSize_;

  TPhase Phase_ = rpStatus;
  TBodyState Body_ = bsLength;
  TBodySink* Sink_ = nullptr;
  std::size_t MaxDocument_ = 0;

  int ResultCode_ = 0;
  TBodyFraming Framing_ = bfNone;
  std::int64_t Announced_ = -1;
  std::string ContentEncoding_;
  bool Sunk_ = false;
  bool TooLarge_ = false;
  TMalformedAnswer Malformed_ = maNone;
  // A fault of the Content-Length lines, which only matters when they frame the body.
  TMalformedAnswer LengthFault_ = maNone;
  int SinkError_ = 0;
  bool Complete_ = false;
  bool ReachedBody_ = false;
  std::size_t Extra_ = 0;

  std::string Line_;
  std::size_t HeadBytes_ = 0;
  bool SkipLf_ = false;
  bool StatusSeen_ = false;
  // Inside the header lines of an interim answer, which are dropped.
  bool Interim_ = false;
  std::string PendingHeader_;
  bool HasPending_ = false;
  bool Chunked_ = false;
  bool HasLength_ = false;
  std::int64_t Length_ = 0;

  std::int64_t UnitRemaining_ = 0;
  // Body bytes of the current block not yet handed on, and how many of them belong to finished
  // units (whole chunks, or any byte of a body read until close), which is all a document keeps.
  std::size_t Pending_ = 0;
  std::size_t Kept_ = 0;
  // The sink's block, while the sink takes the body.
  std::unique_ptr<char[]> Block_;
};
