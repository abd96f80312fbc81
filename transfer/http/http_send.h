#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/http/http_protocol.h"
#include "transfer/http/memory_stream.h"
#include "transfer/http/tcp_block_socket.h"

// An HTTP/1.0 client: one request per call, one connection per request, the body kept in
// Document() or handed to a sink (TBodySink, in http_protocol.h). It throws nothing; it reports
// through ResultCode(), the returned flag and the status events of Sock().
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
  std::vector<std::string>& Headers() { return headers_; }
  const std::vector<std::string>& Headers() const { return headers_; }
  TMemoryStream& Document() { return document_; }
  const TMemoryStream& Document() const { return document_; }
  // The held cookies, each "name=value", in the order they were first set.
  std::vector<std::string> Cookies() const;

  const std::string& UserAgent() const { return userAgent_; }
  void SetUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
  // Bounds each wait (name lookup, connection, data), in milliseconds; a negative value waits
  // without bound.
  int Timeout() const { return timeout_; }
  void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
  const std::string& Protocol() const { return protocol_; }
  bool KeepAlive() const { return true; }
  int KeepAliveTimeout() const { return 300; }

  // 0 or more: the requests ask for the body from that byte on ("Range: bytes=N-"); negative:
  // the whole body (the default). Kept across requests until changed.
  void SetRangeFrom(std::int64_t offset) { rangeFrom_ = offset; }

  // Null: none (the default); kept across requests until changed.
  void SetBodySink(TBodySink* sink) { sink_ = sink; }
  // The errno from the sink's Write that ended the last request, else 0.
  int SinkError() const { return sinkError_; }

  // 0: no cap (the default). A body kept in Document() that would pass the cap ends the request
  // unfinished, with no more than the cap held; a body taken by the sink has no cap.
  void SetMaxDocumentSize(std::size_t bytes) { maxDocumentSize_ = bytes; }
  std::size_t MaxDocumentSize() const { return maxDocumentSize_; }
  bool DocumentTooLarge() const { return documentTooLarge_; }

  // What the last response said, read once. ResultCode, BodyFraming, AnnouncedLength and
  // StatusLineArrived hold from the start of the body on, so the status hook can read them
  // while the body arrives; before that they hold their values for no response.
  int ResultCode() const { return resultCode_; }
  // A status line beginning with "HTTP/" came (interim 1xx answers are skipped and not counted).
  bool StatusLineArrived() const { return statusLineArrived_; }
  // Content-Length of the final response, -1 when none (or when the body is chunked).
  std::int64_t AnnouncedLength() const { return announcedLength_; }
  // Readable from any thread while a request runs.
  std::int64_t DownloadSize() const { return downloadSize_.load(std::memory_order_relaxed); }
  TTCPBlockSocket& Sock() { return sock_; }

  TBodyFraming BodyFraming() const { return framing_; }
  // Whether the body arrived whole by its framing (a body-less response counts as whole).
  bool BodyComplete() const { return complete_; }

  // Callable from any thread: a running SendRequest ends promptly (a name lookup in progress is
  // abandoned), and every later one fails at once; the client is then to be discarded.
  void Abort() { sock_.Abort(); }

private:
  bool Exchange(const std::string& method, const std::string& url);
  void TakeResponseFacts(const THttpResponseReader& reader);

  TTCPBlockSocket sock_;
  std::unique_ptr<char[]> readBuffer_;
  std::vector<std::string> headers_;
  TMemoryStream document_;
  TCookieJar cookies_;
  std::string userAgent_ = "KovaroDL/1.0.0";
  int timeout_ = 5555;
  std::string protocol_ = "1.0";
  int resultCode_ = 500;
  std::atomic<std::int64_t> downloadSize_{0};
  TBodyFraming framing_ = bfNone;
  bool complete_ = false;
  bool statusLineArrived_ = false;
  std::int64_t announcedLength_ = -1;
  std::int64_t rangeFrom_ = -1;
  TBodySink* sink_ = nullptr;
  int sinkError_ = 0;
  std::size_t maxDocumentSize_ = 0;
  bool documentTooLarge_ = false;
};
