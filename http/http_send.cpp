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
  Malformed_ = maNone;
  SinkError_ = 0;
  DocumentTooLarge_ = false;

  const TUrlParts parts = SplitUrl(url);
  Headers_ = BuildRequestLines(method, parts, Cookies_.CookieLineFor(parts.Host), UserAgent_,
                               RangeFrom_, IfRange_);

  // Every request has a connection of its own: nothing a server sent late for an earlier one can
  // be taken for this one's answer.
  Sock_.CloseSocket();
  if (RefusedBeforeConnecting(method, parts)) return false;
  if (!Sock_.Connect(parts.Host, parts.Port, Timeout_)) return false;
  Connected_ = true;
  if (parts.Scheme == "https" && !Sock_.StartTls(parts.Host, Trust_, Timeout_)) return false;
  if (!SendRequestLines()) return false;

  Headers_.clear();
  Document_.Clear();
  const bool head = ascii_text::EqualNoCase(method, "HEAD");
  THttpResponseReader reader(head, Headers_, Document_, DownloadSize_);
  TFactsFirstSink sink(*this, reader);
  reader.SetSink(&sink);
  reader.SetMaxDocumentSize(MaxDocumentSize_);
  ReadResponse(reader);
  return EndResponse(reader, parts.Host);
}

bool THTTPSend::RefusedBeforeConnecting(const std::string& method, const TUrlParts& parts) {
  // Any other scheme is no request of this client's, and must not carry its cookies to whatever
  // listens there.
  if (parts.Scheme != "http" && parts.Scheme != "https") AddressRefusal_ = arOtherScheme;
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

bool THTTPSend::SendRequestLines() {
  const std::string request = JoinRequestLines(Headers_);
  if (Sock_.SendAll(request.data(), request.size(), Timeout_)) return true;
  Sock_.CloseQuietly();
  return false;
}

void THTTPSend::ReadResponse(THttpResponseReader& reader) {
  while (!reader.Done()) {
    // Body bytes of a known length are read straight into where they wait for their block.
    char* direct = reader.DirectBuffer();
    const std::size_t count =
        Sock_.Recv(direct ? direct : ReadBuffer_.get(), reader.WantBytes(), ReadWaitMs());
    if (count == 0) {
      reader.Stop(StopCauseOf(Sock_));
      return;
    }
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
  RateStart_ = std::chrono::steady_clock::now();
  Arrivals_.clear();
  ArrivedBytes_ = 0;
}

void THTTPSend::CountArrived(std::size_t count) {
  if (RateWindowMs_ <= 0) return;
  Arrivals_.emplace_back(std::chrono::steady_clock::now(), static_cast<std::int64_t>(count));
  ArrivedBytes_ += static_cast<std::int64_t>(count);
  while (Arrivals_.size() > 1 && ArrivedBytes_ - Arrivals_.front().second >= RateBytes_) {
    ArrivedBytes_ -= Arrivals_.front().second;
    Arrivals_.pop_front();
  }
}

int THTTPSend::ReadWaitMs() const {
  if (RateWindowMs_ <= 0) return Timeout_;
  // The window holds enough bytes until the oldest of the latest floor's worth leaves it.
  const auto since = ArrivedBytes_ >= RateBytes_ ? Arrivals_.front().first : RateStart_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      since + std::chrono::milliseconds(RateWindowMs_) - std::chrono::steady_clock::now());
  const int leftMs = static_cast<int>(std::max<std::int64_t>(0, left.count()));
  return Timeout_ < 0 ? leftMs : std::min(Timeout_, leftMs);
}

bool THTTPSend::EndResponse(const THttpResponseReader& reader, const std::string& host) {
  TakeResponseFacts(reader);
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
