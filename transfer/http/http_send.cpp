#include "transfer/http/http_send.h"

#include <cerrno>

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

TStopCause StopCauseOf(int error) {
  if (error == ETIMEDOUT) return scTimeout;
  if (error == ECANCELED) return scAborted;
  return scClosed;
}

}  // namespace

THTTPSend::THTTPSend() : readBuffer_(new char[THttpResponseReader::BlockSize]) {}

THTTPSend::~THTTPSend() = default;

std::vector<std::string> THTTPSend::Cookies() const { return cookies_.Texts(); }

bool THTTPSend::SendRequest(const std::string& method, const std::string& url) {
  resultCode_ = 500;
  downloadSize_.store(0, std::memory_order_relaxed);
  framing_ = bfNone;
  complete_ = false;

  const TUrlParts parts = SplitUrl(url);
  headers_ = BuildRequestLines(method, parts, cookies_.CookieLineFor(parts.Host), userAgent_, protocol_,
                               KeepAliveTimeout());

  const bool reuse = sock_.Connected() && sock_.ConnectedHost() == parts.Host &&
                     sock_.ConnectedPort() == parts.Port && !sock_.HasWaiting();
  if (!reuse) {
    sock_.CloseSocket();
    // No TLS, and a method that is not a plain word could rewrite the request line.
    if (parts.Scheme == "https" || !IsToken(method)) {
      sock_.RaiseStatus(HR_ResolvingBegin, EncodeUnsafeBytes(parts.Host) + ":" + parts.Port);
      sock_.RaiseError(EPROTONOSUPPORT);
      return false;
    }
    if (!sock_.Connect(parts.Host, parts.Port)) return false;
  }

  const std::string request = JoinRequestLines(headers_);
  if (!sock_.SendAll(request.data(), request.size(), timeout_)) return false;

  headers_.clear();
  document_.Clear();
  std::string upperMethod = method;
  for (char& c : upperMethod)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const bool head = upperMethod == "HEAD";
  THttpResponseReader reader(head, headers_, document_, downloadSize_);
  while (!reader.Done()) {
    // Body bytes of a known length are read straight into the document's spare room.
    char* direct = reader.DirectBuffer();
    const std::size_t count = sock_.Recv(direct ? direct : readBuffer_.get(), reader.WantBytes(), timeout_);
    if (count == 0) {
      reader.Stop(StopCauseOf(sock_.LastError()));
      break;
    }
    if (direct)
      reader.FeedDirect(count);
    else
      reader.Feed(readBuffer_.get(), count);
  }

  resultCode_ = reader.ResultCode();
  framing_ = reader.Framing();
  complete_ = reader.Complete();
  document_.SetPosition(0);
  if (reader.ReachedBody()) {
    sock_.DrainWaiting(MaxDrainBytes);
    sock_.CloseSocket();
    cookies_.TakeFrom(headers_, parts.Host);
  }
  return complete_;
}
