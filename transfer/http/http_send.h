#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/http/http_protocol.h"
#include "transfer/http/memory_stream.h"
#include "transfer/http/tcp_block_socket.h"

// An HTTP/1.0 client: one request per call, one connection per request, the whole body kept in
// Document(). It throws nothing; it reports through ResultCode(), the returned flag and the
// status events of Sock().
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
  // Bounds each wait for data, in milliseconds; a negative value waits without bound.
  int Timeout() const { return timeout_; }
  void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
  const std::string& Protocol() const { return protocol_; }
  bool KeepAlive() const { return true; }
  int KeepAliveTimeout() const { return 300; }

  int ResultCode() const { return resultCode_; }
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
};
