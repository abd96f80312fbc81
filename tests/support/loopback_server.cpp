/*
 * Gives tests a loopback TCP server that replies to each connection by a script, and a loopback
 * port whose accept queue is full so connects to it hang. TScriptedReply's chained calls append
 * steps; TLoopbackServer's acceptor thread accepts each connection and starts a worker that picks
 * a reply by connection index, reads a request unless skipped, runs the steps, then half-closes
 * and lingers. Requests are recorded under Mutex_ for Requests(). The destructor writes WakeFd_,
 * which ends every wait so all threads can be joined.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {
// How long a request read waits for more bytes before the connection is given up.
constexpr int RequestWaitMs = 10000;
// Upper bound on waiting for the client's close after the half-close.
constexpr int LingerMs = 3000;
}  // namespace

TScriptedReply& TScriptedReply::Send(std::string bytes) {
  Steps_.push_back({TStep::Send, std::move(bytes)});
  return *this;
}

TScriptedReply& TScriptedReply::SendPattern(std::size_t count) {
  TStep step{TStep::Pattern, {}};
  step.Count = count;
  Steps_.push_back(step);
  return *this;
}

TScriptedReply& TScriptedReply::Pause(int milliseconds) {
  TStep step{TStep::Pause, {}};
  step.Milliseconds = milliseconds;
  Steps_.push_back(step);
  return *this;
}

TScriptedReply& TScriptedReply::ReadRequest() {
  Steps_.push_back({TStep::ReadRequest, {}});
  return *this;
}

TScriptedReply& TScriptedReply::Silence() {
  Steps_.push_back({TStep::Silence, {}});
  return *this;
}

TScriptedReply& TScriptedReply::Reset() {
  Steps_.push_back({TStep::Reset, {}});
  return *this;
}

// Steps then start at once, with no request read first, and Serve shrinks the socket's receive
// buffer.
TScriptedReply& TScriptedReply::SkipRequest() {
  ReadsRequest_ = false;
  return *this;
}

// Picks one of 32 symbols by folding bits 5 to 9 of the offset into its low five bits, so the byte
// depends only on the low 10 bits: offset 1 gives 'b', offset 33 gives 33^1 = 32, masked to 0, so
// 'a', and offset 1024 matches offset 0.
char PatternByte(std::size_t offset) {
  static const char symbols[] = "abcdefghijklmnopqrstuvwxyz012345";
  return symbols[(offset ^ (offset >> 5)) & 31];
}

TLoopbackServer::TLoopbackServer(TScriptedReply reply)
    : TLoopbackServer(std::vector<TScriptedReply>{std::move(reply)}) {}

TLoopbackServer::TLoopbackServer(std::vector<TScriptedReply> replies, bool fromStart)
    : FromStart_(fromStart), Replies_(std::move(replies)) {
  // An empty list gets one default reply, so Serve's modulo and size() - 1 never meet an empty
  // vector.
  if (Replies_.empty()) Replies_.emplace_back();
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  WakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (ListenFd_ < 0 || WakeFd_ < 0 ||
      ::bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(ListenFd_, 16) != 0 ||
      ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor never runs after a throw, so whatever opened is closed here.
    if (ListenFd_ >= 0) ::close(ListenFd_);
    if (WakeFd_ >= 0) ::close(WakeFd_);
    throw std::runtime_error("loopback server: cannot listen");
  }
  Port_ = ntohs(address.sin_port);
  // Started last, after Port_ and both descriptors are set.
  Acceptor_ = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer() {
  // The eventfd write makes every WaitReady return false; the acceptor is joined before the
  // workers because it alone appends to Workers_.
  Stopping_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(WakeFd_, &one, sizeof one);
  Acceptor_.join();
  for (std::thread& worker : Workers_) worker.join();
  ::close(ListenFd_);
  ::close(WakeFd_);
}

std::string TLoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port_) + path;
}

std::vector<std::string> TLoopbackServer::Requests() const {
  std::lock_guard lock(Mutex_);
  return Requests_;
}

// True when fd is ready for events, hung up or in error; false on timeout, poll error or once
// WakeFd_ is readable. The eventfd is never read, so after one write every later wait returns
// false.
bool TLoopbackServer::WaitReady(int fd, short events, int timeoutMs) {
  pollfd fds[2] = {{fd, events, 0}, {WakeFd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
    return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

void TLoopbackServer::AcceptLoop() {
  while (WaitReady(ListenFd_, POLLIN, -1)) {
    // Non-blocking, so recv and send report EAGAIN rather than block past a stop.
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Connections are numbered from 0 in accept order.
    const std::size_t index = Connections_.fetch_add(1);
    Workers_.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

// Collects bytes in pending until a blank line ends the header block, records the headers, and
// leaves any bytes after them in pending for the next ReadRequest step; a body is not read apart.
bool TLoopbackServer::ReadRequestOn(int fd, std::string& pending) {
  for (;;) {
    if (const auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
      std::lock_guard lock(Mutex_);
      Requests_.push_back(pending.substr(0, end + 4));
      pending.erase(0, end + 4);
      return true;
    }
    // Timeout, stop or the client's close ends the connection's script.
    if (!WaitReady(fd, POLLIN, RequestWaitMs)) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return false;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

bool TLoopbackServer::SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A full send buffer waits without timeout; only a stop ends that wait early.
      if (!WaitReady(fd, POLLOUT, -1)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void TLoopbackServer::Serve(int fd, std::size_t index) {
  // With three replies, connection 4 gets reply 4 % 3 = 1 when FromStart_ is set, else min(4, 2) =
  // 2, so later connections repeat the last reply.
  const TScriptedReply& reply =
      Replies_[FromStart_ ? index % Replies_.size() : std::min(index, Replies_.size() - 1)];
  std::string pending;
  if (!reply.ReadsRequest()) {
    // A small receive window makes a client that sends much stall soon.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  // A failed first read skips every step but still reaches the half-close.
  bool alive = !reply.ReadsRequest() || ReadRequestOn(fd, pending);
  for (const auto& step : reply.Steps()) {
    if (!alive) break;
    switch (step.Kind) {
      case TScriptedReply::TStep::Send:
        alive = SendAll(fd, step.Bytes.data(), step.Bytes.size());
        break;
      case TScriptedReply::TStep::Pattern: {
        // The pattern repeats every 1024 bytes, so one block serves every offset.
        std::string block(65536, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = PatternByte(i);
        for (std::size_t sent = 0; alive && sent < step.Count;) {
          const std::size_t n = std::min(block.size(), step.Count - sent);
          alive = SendAll(fd, block.data(), n);
          sent += n;
        }
        break;
      }
      case TScriptedReply::TStep::Pause: {
        pollfd wake{WakeFd_, POLLIN, 0};
        // Only a wait that runs its full time unwoken returns 0; a stop ends the connection.
        alive = ::poll(&wake, 1, step.Milliseconds) == 0;
        break;
      }
      case TScriptedReply::TStep::ReadRequest:
        alive = ReadRequestOn(fd, pending);
        break;
      case TScriptedReply::TStep::Reset: {
        // Linger on with zero time makes close send a reset, and the return skips the half-close.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        return;
      }
      case TScriptedReply::TStep::Silence:
        // Drains and discards input, never answering, until the client closes, an error or a stop.
        for (char buffer[4096]; WaitReady(fd, POLLIN, -1);) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
        alive = false;
        break;
    }
  }
  // Half-close and wait for the client's close, so unread input never turns into a reset
  // that would destroy data the client has not read yet.
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LingerMs);
  // Discarding the client's input here keeps close from finding unread bytes.
  for (char buffer[4096]; std::chrono::steady_clock::now() < until;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!WaitReady(fd, POLLIN, static_cast<int>(left.count()))) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  ::close(fd);
}

TUnansweredPort::TUnansweredPort() {
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (ListenFd_ < 0 ||
      ::bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(ListenFd_, 0) != 0 ||
      ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (ListenFd_ >= 0) ::close(ListenFd_);
    throw std::runtime_error("unanswered port: cannot listen");
  }
  Port_ = ntohs(address.sin_port);
  // The queue takes one or two connections; a few more make sure it is full. Their own
  // connects may stay pending, which is why they do not block.
  for (int i = 0; i < 4; ++i) {
    // A failed socket only leaves fewer fillers.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    Fillers_.push_back(fd);
  }
  // Let the handshakes that can complete do so before a client comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Closing the fillers and the listener lets hung connects fail.
TUnansweredPort::~TUnansweredPort() {
  for (const int fd : Fillers_) ::close(fd);
  ::close(ListenFd_);
}

std::string TUnansweredPort::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port_) + path;
}
