#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_headers.h"
#include "http/http_protocol.h"
#include "http/memory_stream.h"
#include "http/proxy.h"
#include "http/tcp_block_socket.h"

// Where a request's connection was tried.
struct TConnectTarget {
  std::string Host;
  std::string Port;
  // The host and port are the proxy's.
  bool Proxy = false;
};

// An HTTP/1.1 client that asks the server to close after each answer (answers of 1.0 and 1.1 are
// read): one request per call, a new connection for every request, the body kept in Document()
// or handed to a sink (TBodySink, in http_protocol.h). It throws nothing; it reports through
// ResultCode(), the returned flag and the status events of Sock().
class THTTPSend {
 public:
  THTTPSend();
  ~THTTPSend();
  THTTPSend(const THTTPSend&) = delete;
  THTTPSend& operator=(const THTTPSend&) = delete;

  // Sends one request and reads its response. True only when a whole response arrived
  // (BodyComplete()); a request that stopped early still leaves its partial results.
  bool SendRequest(const std::string& method, const std::string& url);

  // After a request: the status line, the header lines and one empty line (after a failed
  // connection or send: the request's own lines). Lines left here are not sent with the next
  // request, which always carries exactly its fixed header lines.
  std::vector<std::string>& Headers() { return Headers_; }
  const std::vector<std::string>& Headers() const { return Headers_; }
  TMemoryStream& Document() { return Document_; }
  const TMemoryStream& Document() const { return Document_; }
  // The held cookies, each "name=value", in the order they were first set.
  std::vector<std::string> Cookies() const;
  // Another client of the same servers starts with this one's cookies.
  const TCookieJar& CookieJar() const { return Cookies_; }
  void SetCookieJar(TCookieJar cookies) { Cookies_ = std::move(cookies); }

  const std::string& UserAgent() const { return UserAgent_; }
  void SetUserAgent(std::string userAgent) { UserAgent_ = std::move(userAgent); }
  // Bounds each wait (name lookup, connection, data), in milliseconds; a negative value waits
  // without bound.
  int Timeout() const { return Timeout_; }
  void SetTimeout(int milliseconds) { Timeout_ = milliseconds; }
  std::string_view Protocol() const { return HttpVersion; }
  // A server too slow to be waited for: once the last windowMs spent waiting for its bytes
  // brought fewer than this many, counted over all of this client's requests from this call on,
  // the request ends as timed out (ETIMEDOUT). Time in the body sink's Write and between
  // requests is not waiting for a server. A window or a floor of 0 or less: none (the default).
  void SetMinimumRate(int windowMs, std::int64_t bytes);

  // 0 or more: the requests ask for the body from that byte on ("Range: bytes=N-"); negative:
  // the whole body (the default). Kept across requests until changed.
  void SetRangeFrom(std::int64_t offset) { RangeFrom_ = offset; }
  // A range's last byte (inclusive) with a RangeFrom before it; negative: to the end (the
  // default). Kept across requests until changed.
  void SetRangeTo(std::int64_t last) { RangeTo_ = last; }
  // The validator a ranged request's bytes must belong to ("If-Range"), sent only with a Range
  // line; empty: none (the default). Kept across requests until changed.
  void SetIfRange(std::string validator) { IfRange_ = std::move(validator); }
  const std::string& IfRange() const { return IfRange_; }

  // The proxies requests go through (none by default): http:// ones by an absolute address,
  // https:// ones by a CONNECT tunnel, with the proxy's user and password as Basic proxy
  // authentication, which no Headers() line shows.
  void SetProxies(TProxySettings proxies) { Proxies_ = std::move(proxies); }
  // The code with which the proxy refused the last request (a CONNECT that was not 2xx, a 407),
  // else 0.
  int ProxyRefusal() const { return ProxyRefusal_; }

  // Whom https:// connections trust: the system's store by default.
  void SetTlsTrust(TTlsTrust trust) { Trust_ = std::move(trust); }
  // Why the last request's secure connection was not made (tlsNone when it was, or none was
  // asked for), and what was wrong with the certificate.
  TTlsFailure TlsFailure() const { return Sock_.TlsFailure(); }
  TCertificateFault CertificateFault() const { return Sock_.CertificateFault(); }

  // Gets the head of every request as sent (a CONNECT too) and of every final answer as read,
  // lines ending in CRLF, with the values of Cookie, Set-Cookie, Authorization and
  // Proxy-Authorization masked. Called on the requesting thread; null: none (the default).
  void SetTrace(std::function<void(const std::string&)> trace) { Trace_ = std::move(trace); }

  // Null: none (the default); kept across requests until changed.
  void SetBodySink(TBodySink* sink) { Sink_ = sink; }
  // The errno from the sink's Write that ended the last request, else 0.
  int SinkError() const { return SinkError_; }

  // 0: no cap (the default). A body kept in Document() that would pass the cap ends the request
  // unfinished, with no more than the cap held; a body taken by the sink has no cap.
  void SetMaxDocumentSize(std::size_t bytes) { MaxDocumentSize_ = bytes; }
  std::size_t MaxDocumentSize() const { return MaxDocumentSize_; }
  bool DocumentTooLarge() const { return DocumentTooLarge_; }

  // What the last response said, read once. ResultCode, BodyFraming, AnnouncedLength,
  // StatusLineArrived and ContentEncoding hold from the start of the body on (the sink's
  // BeginBody included), so the sink and the status hook can read them while the body arrives;
  // before that they hold their values for no response.
  int ResultCode() const { return ResultCode_; }
  // A status line beginning with "HTTP/" came (interim 1xx answers are skipped and not counted).
  bool StatusLineArrived() const { return StatusLineArrived_; }
  // Content-Length of the final response, -1 when none (or when the body is chunked).
  std::int64_t AnnouncedLength() const { return AnnouncedLength_; }
  // Content-Encoding of the final response as sent, empty when none (interim answers do not
  // count). The request asks for the identity coding only, so anything else was not asked for.
  const std::string& ContentEncoding() const { return ContentEncoding_; }
  // The body is in a coding other than identity.
  bool BodyEncoded() const { return IsEncodedBody(ContentEncoding_); }
  // Bytes read from servers since the client was made; readable from any thread while a request
  // runs, to tell one that sends nothing.
  std::int64_t ReceivedBytes() const { return Received_.load(std::memory_order_relaxed); }
  // Readable from any thread while a request runs.
  std::int64_t DownloadSize() const { return DownloadSize_.load(std::memory_order_relaxed); }
  TTCPBlockSocket& Sock() { return Sock_; }

  // The last request's TCP connection was made (ResultCode() stays 500 when it was not).
  bool Connected() const { return Connected_; }
  // Where the last request's connection was tried; an empty host when none was.
  const TConnectTarget& ConnectTarget() const { return Target_; }
  // Why the last request was not sent for its address's scheme (no connection was tried);
  // arNone when it was not refused for that.
  TAddressRefusal AddressRefusal() const { return AddressRefusal_; }
  // Why the last response's framing was refused (it ended unfinished); maNone when it was not.
  TMalformedAnswer Malformed() const { return Malformed_; }
  // The first errno the last request raised (its first HR_Error), 0 when none.
  int FirstError() const { return Sock_.FirstError(); }

  TBodyFraming BodyFraming() const { return Framing_; }
  // Whether the body arrived whole by its framing (a body-less response counts as whole).
  bool BodyComplete() const { return Complete_; }

  // Callable from any thread: a running SendRequest ends promptly (a name lookup in progress is
  // abandoned), and every later one fails at once; the client is then to be discarded.
  void Abort() { Sock_.Abort(); }

 private:
  class TFactsFirstSink;

  bool Exchange(const std::string& method, const std::string& url);
  // A request the client must not send still raises its events, as a failed connection would.
  bool RefusedBeforeConnecting(const std::string& method, const TUrlParts& parts,
                               const std::optional<TUrlParts>& proxy);
  // Sends Headers() with the proxy's login line, or the request given. A connection whose
  // request went out only in part is closed without an event.
  bool SendRequestLines(const std::string& proxyAuthorization, std::string request = {});
  // Asks the proxy for a tunnel to the target; false (ProxyRefusal() when it said no) closes.
  bool Tunnel(const TUrlParts& target, const TUrlParts& proxy);
  void ReadResponse(THttpResponseReader& reader);
  // The facts are taken before the close, so its event's hook already sees them.
  bool EndResponse(const THttpResponseReader& reader, const std::string& host);
  // How long the next read may wait: the timeout, cut to when the minimum rate would fail.
  int ReadWaitMs() const;
  void CountArrived(std::size_t count);
  void TakeResponseFacts(const THttpResponseReader& reader);
  // The final answer's head, once per request, as soon as it is whole.
  void TraceAnswer();

  TTCPBlockSocket Sock_;
  std::unique_ptr<char[]> ReadBuffer_;
  std::vector<std::string> Headers_;
  TMemoryStream Document_;
  TCookieJar Cookies_;
  std::string UserAgent_ = "KovaroDL/1.0.0";
  int Timeout_ = 5555;
  int ResultCode_ = 500;
  std::atomic<std::int64_t> DownloadSize_{0};
  std::atomic<std::int64_t> Received_{0};
  TBodyFraming Framing_ = bfNone;
  bool Complete_ = false;
  bool Connected_ = false;
  TConnectTarget Target_;
  TAddressRefusal AddressRefusal_ = arNone;
  TMalformedAnswer Malformed_ = maNone;
  bool StatusLineArrived_ = false;
  std::int64_t AnnouncedLength_ = -1;
  std::string ContentEncoding_;
  std::int64_t RangeFrom_ = -1;
  std::int64_t RangeTo_ = -1;
  std::string IfRange_;
  TTlsTrust Trust_;
  TProxySettings Proxies_;
  int ProxyRefusal_ = 0;
  TBodySink* Sink_ = nullptr;
  int SinkError_ = 0;
  std::size_t MaxDocumentSize_ = 0;
  int RateWindowMs_ = 0;
  std::int64_t RateBytes_ = 0;
  // Time spent waiting for servers' bytes since SetMinimumRate: the rate's clock, which stands
  // still while the sink holds a read (a speed limit's turn) and between requests.
  std::chrono::nanoseconds ServerWait_{};
  // The latest arrivals, just enough of them to hold the floor's bytes: the oldest one tells
  // when the window would hold too few.
  std::deque<std::pair<std::chrono::nanoseconds, std::int64_t>> Arrivals_;
  std::int64_t ArrivedBytes_ = 0;
  bool DocumentTooLarge_ = false;
  std::function<void(const std::string&)> Trace_;
  bool AnswerTraced_ = false;
};
