#include "transfer/http/http_send.h"

#include <cerrno>
#include <exception>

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

THTTPSend::THTTPSend() : readBuffer_(new char[THttpResponseReader::BlockSize]) {}

THTTPSend::~THTTPSend() = default;

std::vector<std::string> THTTPSend::Cookies() const { return cookies_.Texts(); }

bool THTTPSend::SendRequest(const std::string& method, const std::string& url) {
  try {
    return Exchange(method, url);
  } catch (const std::exception&) {
    // Out of memory (or a sink that threw): the request fails, and a connection in an unknown
    // state is not used again.
    complete_ = false;
    try {
      sock_.RaiseError(ENOMEM);
    } catch (const std::exception&) {
    }
    // The socket is closed before its event is raised, so a throwing hook leaves it closed too.
    try {
      sock_.CloseSocket();
    } catch (const std::exception&) {
    }
    return false;
  }
}

void THTTPSend::TakeResponseFacts(const THttpResponseReader& reader) {
  resultCode_ = reader.ResultCode();
  framing_ = reader.Framing();
  statusLineArrived_ = reader.StatusLineArrived();
  announcedLength_ = reader.AnnouncedLength();
}

bool THTTPSend::Exchange(const std::string& method, const std::string& url) {
  resultCode_ = 500;
  downloadSize_.store(0, std::memory_order_relaxed);
  framing_ = bfNone;
  complete_ = false;
  statusLineArrived_ = false;
  announcedLength_ = -1;
  sinkError_ = 0;
  documentTooLarge_ = false;

  const TUrlParts parts = SplitUrl(url);
  headers_ = BuildRequestLines(method, parts, cookies_.CookieLineFor(parts.Host), userAgent_, protocol_,
                               KeepAliveTimeout(), rangeFrom_);

  const bool reuse = parts.HostValid && sock_.Connected() && sock_.ConnectedHost() == parts.Host &&
                     sock_.ConnectedPort() == parts.Port && !sock_.HasWaiting();
  if (!reuse) {
    sock_.CloseSocket();
    // No TLS, and a method that is not a plain word could rewrite the request line.
    if (parts.Scheme == "https" || !IsToken(method)) {
      sock_.RaiseStatus(HR_ResolvingBegin, EncodeUnsafeBytes(parts.Host) + ":" + parts.Port);
      sock_.RaiseError(EPROTONOSUPPORT);
      return false;
    }
    // An address without a host, or with one no name can hold, fails like a name that does not
    // resolve.
    if (!parts.HostValid) {
      sock_.RaiseStatus(HR_ResolvingBegin, EncodeUnsafeBytes(parts.Host) + ":" + EncodeUnsafeBytes(parts.Port));
      sock_.RaiseError(EHOSTUNREACH);
      return false;
    }
    if (!sock_.Connect(parts.Host, parts.Port, timeout_)) return false;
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
  reader.SetSink(sink_);
  reader.SetMaxDocumentSize(maxDocumentSize_);
  while (!reader.Done()) {
    // Body bytes of a known length are read straight into where they wait for their block.
    char* direct = reader.DirectBuffer();
    const std::size_t count = sock_.Recv(direct ? direct : readBuffer_.get(), reader.WantBytes(), timeout_);
    if (count == 0) {
      reader.Stop(StopCauseOf(sock_));
      break;
    }
    if (direct)
      reader.FeedDirect(count);
    else
      reader.Feed(readBuffer_.get(), count);
    if (reader.ReachedBody()) TakeResponseFacts(reader);
  }

  TakeResponseFacts(reader);
  complete_ = reader.Complete();
  sinkError_ = reader.SinkError();
  documentTooLarge_ = reader.DocumentTooLarge();
  document_.SetPosition(0);
  if (reader.ReachedBody()) {
    sock_.DrainWaiting(MaxDrainBytes);
    sock_.CloseSocket();
    cookies_.TakeFrom(headers_, parts.Host);
  }
  return complete_;
}
