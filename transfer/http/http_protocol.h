#pragma once

// The protocol half of the client, free of sockets: address splitting, request bytes, the
// cookie jar and a response reader fed whatever byte runs arrive.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/http/memory_stream.h"

// How the body of the last response was delimited.
enum TBodyFraming {
  bfNone,        // no body: HEAD, 204, 304, or the response stopped before its body
  bfLength,      // Content-Length (also when it announced 0 or less)
  bfChunked,     // Transfer-Encoding: chunked
  bfUntilClose,  // neither: read until the server closed the connection
};

struct TUrlParts {
  std::string Scheme;  // lower case
  std::string User;
  std::string Password;
  bool HasUserInfo = false;
  std::string Host;  // without brackets for IPv6
  std::string Port;  // as written, else the scheme's default
  std::string Target;  // starts with "/", unsafe bytes percent-encoded
  // False when the host holds bytes that no host name can hold.
  bool HostValid = true;
};

TUrlParts SplitUrl(std::string_view url);

// A host may hold no control byte, space, DEL or byte of 0x80 and above.
bool HostIsSafe(std::string_view host);
// One to five decimal digits.
bool PortIsValid(std::string_view port);

// Percent-encodes control bytes, space, DEL and bytes of 0x80 and above.
std::string EncodeUnsafeBytes(std::string_view text);
std::string Base64(std::string_view bytes);

// Held cookies, one value per name (names compared without case), each scoped to the host that
// set it or, by a Domain attribute that domain-matches that host, to that domain.
class TCookieJar {
public:
  struct TCookie {
    std::string Name;
    std::string Value;
    std::string Domain;  // lower case
    bool HostOnly = true;
  };

  // Takes every Set-Cookie line of a response received from host.
  void TakeFrom(const std::vector<std::string>& headerLines, std::string_view host);
  // "name=value; ..." of the cookies that go to host, empty when none do.
  std::string CookieLineFor(std::string_view host) const;
  std::vector<std::string> Texts() const;
  const std::vector<TCookie>& Items() const { return items_; }

private:
  std::vector<TCookie> items_;
};

// The request's lines, without line ends, in their fixed order; the last one is empty.
std::vector<std::string> BuildRequestLines(std::string_view method, const TUrlParts& url,
                                           std::string_view cookieLine,
                                           std::string_view userAgent, std::string_view protocol,
                                           int keepAliveTimeout);
std::string JoinRequestLines(const std::vector<std::string>& lines);

// Why the byte stream of a response ended before the reader asked for its end.
enum TStopCause { scClosed, scTimeout, scAborted };

// Reads one response from the byte runs it is fed. It writes the status and header lines,
// the body, the result code and the announced length into the outputs it is given.
class THttpResponseReader {
public:
  enum TPhase { rpStatus, rpHeaders, rpBody, rpDone };

  THttpResponseReader(bool headRequest, std::vector<std::string>& headers, TMemoryStream& document,
                      std::atomic<std::int64_t>& downloadSize);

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

  TPhase Phase() const { return phase_; }
  bool Done() const { return phase_ == rpDone; }
  int ResultCode() const { return resultCode_; }
  TBodyFraming Framing() const { return framing_; }
  bool Complete() const { return complete_; }
  // True once the body began (so the connection is closed and the cookies are taken).
  bool ReachedBody() const { return reachedBody_; }
  std::size_t ExtraBytes() const { return extra_; }

  static constexpr std::size_t BlockSize = 65536;

private:
  enum TBodyState { bsChunkSize, bsChunkData, bsChunkEnd, bsLength, bsUntilClose };

  void TakeLine(std::string_view line);
  void StatusLine(std::string_view line);
  void HeaderLine(std::string_view line);
  void FlushPendingHeader();
  void BeginBody();
  void ChunkSizeLine(std::string_view line);
  void StartLengthUnit(std::int64_t length);
  void Finish(bool complete);
  // Feeds body bytes of a length-delimited unit; returns the count consumed.
  std::size_t FeedUnit(const char* data, std::size_t size);
  void AdvanceUnit(std::size_t count);

  bool head_;
  std::vector<std::string>& headers_;
  TMemoryStream& document_;
  std::atomic<std::int64_t>& downloadSize_;

  TPhase phase_ = rpStatus;
  TBodyState body_ = bsLength;
  int resultCode_ = 0;
  TBodyFraming framing_ = bfNone;
  bool complete_ = false;
  bool reachedBody_ = false;
  std::size_t extra_ = 0;

  std::string line_;
  bool skipLf_ = false;
  bool statusSeen_ = false;
  std::string pendingHeader_;
  bool hasPending_ = false;
  bool chunked_ = false;
  bool hasLength_ = false;
  std::int64_t length_ = 0;

  std::int64_t unitRemaining_ = 0;
  // Bytes of the current block held past the end of the document until the block is whole.
  std::size_t staged_ = 0;
};
