#include "http/http_send.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "http/ascii_text.h"

namespace {

// Bytes beyond a response that are read and dropped before closing, so that a server that
// keeps sending cannot hold the request open.
constexpr std::size_t MaxDrainBytes = std::size_t{1} << 20;

bool IsToken(const std::string& method) {
  if (method.empty()) return false;
  for (char c : method) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && c != '-' && c != '_') return false;
  }
  return true;
}

// A proxy's answer to CONNECT has a head of a few lines.
constexpr std::size_t MaxTunnelHeadBytes = 64 * 1024;

// "host:port", an IPv6 address in brackets.
std::string HostAndPort(const TUrlParts& parts) {
  const bool v6 = parts.Host.find(':') != std::string::npos;
  return EncodeUnsafeBytes(v6 ? "[" + parts.Host + "]" : parts.Host) + ":" + parts.Port;
}

// The request line in the absolute form a proxy needs: "GET http://host:port/path HTTP/1.1".
std::string AbsoluteRequestLine(const std::string& line, const TUrlParts& parts) {
  const std::size_t space = line.find(' ');
  return line.substr(0, space + 1) + "http://" + HostAndPort(parts) + line.substr(space + 1);
}

// The line that logs in at the proxy, with its CRLF; empty when its address names no user.
std::string ProxyAuthorization(const TUrlParts& proxy) {
  if (proxy.User.empty()) return {};
  return "Proxy-Authorization: Basic " + Base64(proxy.User + ":" + proxy.Password) + "\r\n";
}

// The code of a status line "HTTP/1.1 200 Connection established"; 0 when there is none.
int StatusCodeOf(const std::string& head) {
  if (head.rfind("HTTP/", 0) != 0) return 0;
  const std::size_t space = head.find(' ');
  if (space == std::string::npos || space + 4 > head.size()) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

TStopCause StopCauseOf(const TTCPBlockSocket& sock) {
  if (sock.PeerClosed()) return scClosed;
  if (sock.LastError() == ETIMEDOUT) return scTimeout;
  if (sock.LastError() == ECANCELED) return scAborted;
  return scFailed;
}

}  // namespace

// Lets the caller's sink read the response's facts from its BeginBody on: they are taken from
// the reader before the body is offered.
class THTTPSend::TFactsFirstSink final : public TBodySink {
 public:
  TFactsFirstSink(THTTPSend& http, const THttpResponseReader& reader)
      : Http_(http), Reader_(reader) {}
  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override {
    Http_.TakeResponseFacts(Reader_);
    Http_.TraceAnswer();
    return Http_.Sink_ != nullptr && Http_.Sink_->BeginBody(code, framing, length);
  }
  int Write(const char* data, std::size_t size) override { return Http_.Sink_->Write(data, size); }

 private:
  THTTPSend& Http_;
  const THttpResponseReader& Reader_;
};

THTTPSend::THTTPSend() : ReadBuffer_(new char[THttpResponseReader::BlockSize]) {}

THTTPSend::~THTTPSend() = default;

std::vector<std::string> THTTPSend::Cookies() const { return Cookies_.Texts(); }

bool THTTPSend::SendRequest(const std::string& method, const std::string& url) {
  Connected_ = false;
  Sock_.ForgetFirstError();
  try {
    return Exchange(method, url);
  } catch (const std::exception&) {
    // Out of memory (or a sink that threw): the request fails, and a connection in an unknown
    // state is not used again.
    Complete_ = false;
    try {
      Sock_.RaiseError(ENOMEM);
    } catch (const std::exception&) {
    }
    // The socket is closed before its event is raised, so a throwing hook leaves it closed too.
    try {
      Sock_.CloseSocket();
    } catch (const std::exception&) {
    }
    return false;
  }
}

void THTTPSend::TakeResponseFacts(const THttpResponseReader& reader) {
  ResultCode_ = reader.ResultCode();
  Framing_ = reader.Framing();
  StatusLineArrived_ = reader.StatusLineArrived();
  AnnouncedLength_ = reader.AnnouncedLength();
  ContentEncoding_ = reader.ContentEncoding();
  Malformed_ = reader.Malformed();
}

bool THTTPSend::Exchange(const std::string& method, const std::string& url) {
  ResultCode_ = 500;
  DownloadSize_.store(0, std::memory_order_relaxed);
  Framing_ = bfNone;
  Complete_ = false;
  StatusLineArrived_ = false;
  AnnouncedLength_ = -1;
  ContentEncoding_.clear();
  AddressRefusal_ = arNone;
  ProxyRefusal_ = 0;
  Malformed_ = maNone;
  SinkError_ = 0;
  DocumentTooLarge_ = false;
  AnswerTraced_ = false;
  Target_ = {};

  const TUrlParts parts = SplitUrl(url);
  Headers_ = BuildRequestLines(method, parts, Cookies_.CookieLineFor(parts.Host), UserAgent_,
                               RangeFrom_, IfRange_, RangeTo_);

  // Every request has a connection of its own: nothing a server sent late for an earlier one can
  // be taken for this one's answer.
  Sock_.CloseSocket();
  const std::optional<TUrlParts> proxy = ProxyFor(Proxies_, parts);
  if (RefusedBeforeConnecting(method, parts, proxy)) return false;
  const TUrlParts& first = proxy ? *proxy : parts;
  Target_ = {first.Host, first.Port, proxy.has_value()};
  if (!Sock_.Connect(first.Host, first.Port, Timeout_)) return false;
  Connected_ = true;
  if (parts.Scheme == "https") {
    if (proxy && !Tunnel(parts, *proxy)) return false;
    if (!Sock_.StartTls(parts.Host, Trust_, Timeout_)) return false;
  }
  const bool byProxy = proxy && parts.Scheme == "http";
  if (byProxy) Headers_.front() = AbsoluteRequestLine(Headers_.front(), parts);
  if (!SendRequestLines(byProxy ? ProxyAuthorization(*proxy) : std::string())) return false;

  Headers_.clear();
  Document_.Clear();
  const bool head = ascii_text::EqualNoCase(method, "HEAD");
  THttpResponseReader reader(head, Headers_, Document_, DownloadSize_);
  TFactsFirstSink sink(*this, reader);
  reader.SetSink(&sink);
  reader.SetMaxDocumentSize(MaxDocumentSize_);
  ReadResponse(reader);
  // Only a proxy asks for its own login.
  if (byProxy && reader.ResultCode() == 407) ProxyRefusal_ = 407;
  return EndResponse(reader, parts.Host);
}

bool THTTPSend::Tunnel(const TUrlParts& target, const TUrlParts& proxy) {
  const std::string authority = HostAndPort(target);
  const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
                              ProxyAuthorization(proxy) +
                              "User-Agent: " + EncodeUnsafeBytes(UserAgent_) + "\r\n\r\n";
  if (!SendRequestLines(std::string(), request)) return false;
  // The proxy's answer ends with its head: nothing of the server's comes before the client's
  // first TLS bytes.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > MaxTunnelHeadBytes) {
      Malformed_ = maHeadTooLong;
      Sock_.CloseQuietly();
      return false;
    }
    const std::size_t count = Sock_.Recv(buffer, sizeof buffer, Timeout_);
    if (count == 0) {
      Sock_.CloseQuietly();
      return false;
    }
    head.append(buffer, count);
  }
  if (Trace_) Trace_(MaskedHead(head.substr(0, head.find("\r\n\r\n") + 4)));
  const int code = StatusCodeOf(head);
  if (code >= 200 && code < 300) return true;
  ProxyRefusal_ = code > 0 ? code : 502;
  Sock_.RaiseError(ECONNREFUSED);
  Sock_.CloseQuietly();
  return false;
}

bool THTTPSend::RefusedBeforeConnecting(const std::string& method, const TUrlParts& parts,
                                        const std::optional<TUrlParts>& proxy) {
  // Any other scheme is no request of this client's, and must not carry its cookies to whatever
  // listens there; a proxy is spoken to in plain HTTP only.
  if (parts.Scheme != "http" && parts.Scheme != "https") {
    AddressRefusal_ = arOtherScheme;
  } else if (proxy && proxy->Scheme != "http") {
    AddressRefusal_ = arProxyScheme;
  }
  // A method that is not a plain word could rewrite the request line.
  if (AddressRefusal_ != arNone || !IsToken(method)) {
    Sock_.RaiseStatus(HR_ResolvingBegin, EncodeUnsafeBytes(parts.Host) + ":" + parts.Port);
    Sock_.RaiseError(EPROTONOSUPPORT);
    return true;
  }
  // An address without a host, or with one no name can hold, fails like a name that does not
  // resolve.
  if (!parts.HostValid) {
    Sock_.RaiseStatus(HR_ResolvingBegin,
                      EncodeUnsafeBytes(parts.Host) + ":" + EncodeUnsafeBytes(parts.Port));
    Sock_.RaiseError(EHOSTUNREACH);
    return true;
  }
  return false;
}

bool THTTPSend::SendRequestLines(const std::string& proxyAuthorization, std::string request) {
  if (request.empty()) {
    request = JoinRequestLines(Headers_);
    // Before the blank line that ends the head; never kept among Headers().
    request.insert(request.size() - 2, proxyAuthorization);
  }
  if (Trace_) Trace_(MaskedHead(request));
  if (Sock_.SendAll(request.data(), request.size(), Timeout_)) return true;
  Sock_.CloseQuietly();
  return false;
}

void THTTPSend::ReadResponse(THttpResponseReader& reader) {
  while (!reader.Done()) {
    // Body bytes of a known length are read straight into where they wait for their block.
    char* direct = reader.DirectBuffer();
    const auto waitBegan = std::chrono::steady_clock::now();
    const std::size_t count =
        Sock_.Recv(direct ? direct : ReadBuffer_.get(), reader.WantBytes(), ReadWaitMs());
    ServerWait_ += std::chrono::steady_clock::now() - waitBegan;
    if (count == 0) {
      reader.Stop(StopCauseOf(Sock_));
      return;
    }
    Received_.fetch_add(static_cast<std::int64_t>(count), std::memory_order_relaxed);
    CountArrived(count);
    if (direct)
      reader.FeedDirect(count);
    else
      reader.Feed(ReadBuffer_.get(), count);
  }
}

void THTTPSend::SetMinimumRate(int windowMs, std::int64_t bytes) {
  RateWindowMs_ = bytes > 0 ? windowMs : 0;
  RateBytes_ = bytes;
  ServerWait_ = {};
  Arrivals_.clear();
  ArrivedBytes_ = 0;
}

void THTTPSend::CountArrived(std::size_t count) {
  if (RateWindowMs_ <= 0) return;
  Arrivals_.emplace_back(ServerWait_, static_cast<std::int64_t>(count));
  ArrivedBytes_ += static_cast<std::int64_t>(count);
  while (Arrivals_.size() > 1 && ArrivedBytes_ - Arrivals_.front().second >= RateBytes_) {
    ArrivedBytes_ -= Arrivals_.front().second;
    Arrivals_.pop_front();
  }
}

int THTTPSend::ReadWaitMs() const {
  if (RateWindowMs_ <= 0) return Timeout_;
  // The window holds enough bytes until the oldest of the latest floor's worth leaves it.
  const auto since =
      ArrivedBytes_ >= RateBytes_ ? Arrivals_.front().first : std::chrono::nanoseconds{};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      since + std::chrono::milliseconds(RateWindowMs_) - ServerWait_);
  const int leftMs = static_cast<int>(std::max<std::int64_t>(0, left.count()));
  return Timeout_ < 0 ? leftMs : std::min(Timeout_, leftMs);
}

void THTTPSend::TraceAnswer() {
  if (!Trace_ || AnswerTraced_ || !StatusLineArrived_) return;
  AnswerTraced_ = true;
  Trace_(MaskedHead(JoinRequestLines(Headers_)));
}

bool THTTPSend::EndResponse(const THttpResponseReader& reader, const std::string& host) {
  TakeResponseFacts(reader);
  TraceAnswer();
  Complete_ = reader.Complete();
  SinkError_ = reader.SinkError();
  DocumentTooLarge_ = reader.DocumentTooLarge();
  Document_.SetPosition(0);
  if (reader.ReachedBody()) {
    Sock_.DrainWaiting(MaxDrainBytes);
    Sock_.CloseSocket();
    Cookies_.TakeFrom(Headers_, host);
  } else {
    Sock_.CloseQuietly();
  }
  return Complete_;
}
