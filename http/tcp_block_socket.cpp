#include "http/tcp_block_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "http/http_protocol.h"

namespace {
constexpr std::size_t MaxPiece = 65536;

// The end of a bounded wait; a negative bound never ends.
class TDeadline {
 public:
  explicit TDeadline(int timeoutMs)
      : Bounded_(timeoutMs >= 0),
        End_(Clock::now() + std::chrono::milliseconds(Bounded_ ? timeoutMs : 0)) {}
  // For poll: the milliseconds left (0 once passed), -1 without a bound.
  int LeftMs() const {
    if (!Bounded_) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(End_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool Bounded_;
  Clock::time_point End_;
};

// A name lookup on a thread of its own: the resolver can take many seconds without a network,
// and Abort() must not wait for it. An abandoned lookup ends by itself and frees what it found.
struct TLookup {
  std::string Host;
  std::string Port;
  addrinfo* Found = nullptr;
  int DoneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> Done{false};

  TLookup(std::string host, std::string port) : Host(std::move(host)), Port(std::move(port)) {}
  ~TLookup() {
    if (Found != nullptr) ::freeaddrinfo(Found);
    if (DoneFd >= 0) ::close(DoneFd);
  }
  TLookup(const TLookup&) = delete;
  TLookup& operator=(const TLookup&) = delete;

  void Run() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(Host.c_str(), Port.c_str(), &hints, &found) == 0) Found = found;
    Done.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(DoneFd, &one, sizeof one);
  }
};

// Runs the lookup on a thread of its own (or here when no thread can start) and waits for it;
// 0 once it ended, else the error number that ended the wait.
int Resolve(const std::shared_ptr<TLookup>& lookup, const TTCPBlockSocket& sock, int wakeFd,
            int timeoutMs) {
  bool started = false;
  if (lookup->DoneFd >= 0) {
    try {
      std::thread([lookup] { lookup->Run(); }).detach();
      started = true;
    } catch (const std::system_error&) {
    }
  }
  if (!started) {
    lookup->Run();
    return 0;
  }
  const TDeadline deadline(timeoutMs);
  for (;;) {
    const int wait = deadline.LeftMs();
    pollfd fds[2] = {{lookup->DoneFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, wait);
    if (sock.Aborted()) return ECANCELED;
    if (ready < 0 && errno != EINTR) return errno;
    if (lookup->Done.load(std::memory_order_acquire)) return 0;
    // The lookup is left to end by itself.
    if (ready == 0 && wait == 0) return ETIMEDOUT;
  }
}

// IPv4 first, as the rest of the desktop would connect.
const addrinfo& PreferIPv4(const addrinfo& found) {
  for (const addrinfo* ai = &found; ai != nullptr; ai = ai->ai_next)
    if (ai->ai_family == AF_INET) return *ai;
  return found;
}

std::string NumericHost(const addrinfo& address) {
  char numeric[NI_MAXHOST] = "";
  ::getnameinfo(address.ai_addr, address.ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                NI_NUMERICHOST);
  return numeric;
}
}  // namespace

TTCPBlockSocket::TTCPBlockSocket() { WakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

TTCPBlockSocket::~TTCPBlockSocket() {
  if (Fd_ >= 0) ::close(Fd_);
  if (WakeFd_ >= 0) ::close(WakeFd_);
}

void TTCPBlockSocket::RaiseStatus(THookSocketReason reason, const std::string& value) {
  if (OnStatus_) OnStatus_(this, reason, value);
}

void TTCPBlockSocket::RaiseError(int error) {
  LastError_ = error;
  if (FirstError_ == 0) FirstError_ = error;
  RaiseStatus(HR_Error, std::to_string(error) + "," + std::generic_category().message(error));
}

void TTCPBlockSocket::Abort() {
  Aborted_.store(true, std::memory_order_release);
  if (WakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(WakeFd_, &one, sizeof one);
  }
}

bool TTCPBlockSocket::WaitFor(short events, int timeoutMs) {
  const TDeadline deadline(timeoutMs);
  for (;;) {
    if (Aborted()) {
      RaiseError(ECANCELED);
      return false;
    }
    const int wait = deadline.LeftMs();
    pollfd fds[2] = {{Fd_, events, 0}, {WakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, WakeFd_ >= 0 ? 2 : 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      RaiseError(errno);
      return false;
    }
    if (Aborted() || (WakeFd_ >= 0 && (fds[1].revents & POLLIN))) {
      RaiseError(ECANCELED);
      return false;
    }
    if (fds[0].revents & (events | POLLERR | POLLHUP)) return true;
    if (ready == 0 && wait == 0) {
      RaiseError(ETIMEDOUT);
      return false;
    }
  }
}

bool TTCPBlockSocket::Fail(int error) {
  RaiseError(error);
  return false;
}

bool TTCPBlockSocket::Connect(const std::string& host, const std::string& port, int timeoutMs) {
  LastError_ = 0;
  TlsFailure_ = tlsNone;
  CertificateFault_ = cfNone;
  ReceivedBytes_.store(0, std::memory_order_relaxed);
  SentBytes_.store(0, std::memory_order_relaxed);
  RaiseStatus(HR_ResolvingBegin, EncodeUnsafeBytes(host) + ":" + EncodeUnsafeBytes(port));
  // A host or port no resolver should see fails like a name that does not resolve; an empty
  // host would mean this machine, which no input named.
  if (host.empty() || !HostIsSafe(host) || !PortIsValid(port)) return Fail(EHOSTUNREACH);
  if (Aborted()) return Fail(ECANCELED);
  const auto lookup = std::make_shared<TLookup>(host, port);
  if (const int error = Resolve(lookup, *this, WakeFd_, timeoutMs); error != 0) return Fail(error);
  if (lookup->Found == nullptr) return Fail(EHOSTUNREACH);
  const addrinfo& chosen = PreferIPv4(*lookup->Found);
  RaiseStatus(HR_ResolvingEnd, NumericHost(chosen) + ":" + port);
  if (!ConnectTo(chosen, timeoutMs)) return false;
  RaiseStatus(HR_Connect, host + ":" + port);
  return true;
}

bool TTCPBlockSocket::ConnectTo(const addrinfo& address, int timeoutMs) {
  Fd_ = ::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd_ < 0) return Fail(errno);
  RaiseStatus(HR_SocketCreate, address.ai_family == AF_INET6 ? "IPv6" : "IPv4");
  const int result = ::connect(Fd_, address.ai_addr, address.ai_addrlen);
  int error = result == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    if (!WaitFor(POLLOUT, timeoutMs)) {
      CloseQuietly();
      return false;
    }
    socklen_t length = sizeof error;
    ::getsockopt(Fd_, SOL_SOCKET, SO_ERROR, &error, &length);
  }
  if (error == 0) return true;
  CloseQuietly();
  return Fail(error);
}

bool TTCPBlockSocket::StartTls(const std::string& host, const TTlsTrust& trust, int timeoutMs) {
  TlsFailure_ = tlsNone;
  CertificateFault_ = cfNone;
  if (Fd_ < 0) return Fail(ENOTCONN);
  Tls_ = TTlsSession::Create(Fd_, host, trust);
  if (!Tls_) {
    CloseQuietly();
    TlsFailure_ = tlsHandshake;
    return Fail(EPROTO);
  }
  for (;;) {
    const TTlsStep step = Tls_->Handshake();
    if (step == TTlsStep::Done) return true;
    if (step == TTlsStep::WantRead || step == TTlsStep::WantWrite) {
      if (WaitForTls(step, timeoutMs)) continue;
      CloseQuietly();
      return false;
    }
    CertificateFault_ = Tls_->CertificateFault();
    TlsFailure_ = CertificateFault_ != cfNone ? tlsCertificate
                  : Tls_->OnlyOldProtocols()  ? tlsOldProtocol
                                              : tlsHandshake;
    CloseQuietly();
    return Fail(EPROTO);
  }
}

bool TTCPBlockSocket::WaitForTls(TTlsStep step, int timeoutMs) {
  return WaitFor(step == TTlsStep::WantWrite ? POLLOUT : POLLIN, timeoutMs);
}

bool TTCPBlockSocket::SendTls(const char* data, std::size_t size, int timeoutMs) {
  std::size_t sent = 0;
  while (sent < size) {
    if (Aborted()) return Fail(ECANCELED);
    std::size_t done = 0;
    const TTlsStep step = Tls_->Write(data + sent, size - sent, done);
    sent += done;
    if (step == TTlsStep::Done) continue;
    if (step == TTlsStep::Closed || step == TTlsStep::Failed) return Fail(EPIPE);
    if (!WaitForTls(step, timeoutMs)) return false;
  }
  return true;
}

bool TTCPBlockSocket::SendAll(const char* data, std::size_t size, int timeoutMs) {
  LastError_ = 0;
  if (Fd_ < 0) {
    RaiseError(ENOTCONN);
    return false;
  }
  while (size > 0) {
    const std::size_t piece = std::min(size, MaxPiece);
    std::size_t sent = Tls_ ? piece : 0;
    if (Tls_ && !SendTls(data, piece, timeoutMs)) return false;
    while (sent < piece) {
      if (Aborted()) {
        RaiseError(ECANCELED);
        return false;
      }
      const ssize_t n = ::send(Fd_, data + sent, piece - sent, MSG_NOSIGNAL);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitFor(POLLOUT, timeoutMs)) return false;
      } else if (errno != EINTR) {
        RaiseError(errno);
        return false;
      }
    }
    SentBytes_.fetch_add(static_cast<std::int64_t>(piece), std::memory_order_relaxed);
    RaiseStatus(HR_WriteCount, std::to_string(piece));
    data += piece;
    size -= piece;
  }
  return true;
}

std::size_t TTCPBlockSocket::Recv(char* buffer, std::size_t size, int timeoutMs) {
  LastError_ = 0;
  PeerClosed_ = false;
  if (Fd_ < 0) {
    RaiseError(ENOTCONN);
    return 0;
  }
  if (Aborted()) {
    RaiseError(ECANCELED);
    return 0;
  }
  if (Tls_) return RecvTls(buffer, size, timeoutMs);
  for (bool waited = false;;) {
    const ssize_t n = ::recv(Fd_, buffer, std::min(size, MaxPiece), 0);
    if (n > 0) {
      CountReceived(n);
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      PeerClosed_ = true;
      RaiseError(ECONNRESET);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      RaiseError(errno);
      return 0;
    }
    if (!WaitFor(POLLIN, timeoutMs)) return 0;
    if (!waited) RaiseStatus(HR_CanRead, "");
    waited = true;
  }
}

std::size_t TTCPBlockSocket::RecvTls(char* buffer, std::size_t size, int timeoutMs) {
  size = std::min(size, MaxPiece);
  for (;;) {
    std::size_t count = 0;
    TTlsStep step = Tls_->Read(buffer, size, count);
    if (step == TTlsStep::Done) {
      // A read gives one record (16 KiB at most): the records already here fill the rest, as
      // one plain read would.
      for (std::size_t more = 0; count < size && step == TTlsStep::Done; count += more) {
        step = Tls_->Read(buffer + count, size - count, more);
      }
      CountReceived(static_cast<std::int64_t>(count));
      return count;
    }
    if (step == TTlsStep::Closed || step == TTlsStep::Failed) {
      // Only the peer's close_notify is an orderly close; a bare end of the connection may be
      // anyone's cut.
      PeerClosed_ = step == TTlsStep::Closed;
      RaiseError(ECONNRESET);
      return 0;
    }
    if (!WaitForTls(step, timeoutMs)) return 0;
  }
}

void TTCPBlockSocket::DrainWaiting(std::size_t limit) {
  // What a TLS peer sends after the answer is never plain bytes to drop.
  if (Fd_ < 0 || Tls_) return;
  std::vector<char> buffer(MaxPiece);
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t n = ::recv(Fd_, buffer.data(), std::min(MaxPiece, limit - total), MSG_DONTWAIT);
    if (n <= 0) return;
    CountReceived(n);
    total += static_cast<std::size_t>(n);
  }
}

void TTCPBlockSocket::CountReceived(std::int64_t count) {
  ReceivedBytes_.fetch_add(count, std::memory_order_relaxed);
  RaiseStatus(HR_ReadCount, std::to_string(count));
}

void TTCPBlockSocket::CloseQuietly() {
  Tls_.reset();
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
}

void TTCPBlockSocket::CloseSocket() {
  CloseQuietly();
  RaiseStatus(HR_SocketClose, "");
}
