/*
 * Accepts connections on an ephemeral loopback port and passes each one on to the loopback server,
 * one client at a time on a single thread, each relayed in full and both sockets closed before the
 * next accept. In HTTP mode the request head is read whole and forwarded, then the answer goes
 * through until its head plus BodyBytes_ body bytes have passed. In opaque mode bytes flow both
 * ways and only the server's side counts toward BodyBytes_. The loop ends when accept fails after
 * the destructor's shutdown.
 */
#include "tests/servers/cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// No read waits for ever, whatever the other side does.
void LimitReads(int fd) {
  // Ten seconds: a peer that goes silent makes recv fail, and the relay of that connection ends.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a peer that has closed into an error return instead of a
    // SIGPIPE that would end the test process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

TCuttingRelay::TCuttingRelay(int serverPort, std::int64_t bodyBytes, bool opaque)
    : ServerPort_(serverPort), BodyBytes_(bodyBytes), Opaque_(opaque) {
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (::bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(ListenFd_, 8) == 0 &&
      ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    // If any step fails, Port_ stays 0 and Url names port 0.
    Port_ = ntohs(address.sin_port);
  }
  Acceptor_ = std::thread([this] { AcceptLoop(); });
}

TCuttingRelay::~TCuttingRelay() {
  // Wakes the blocked accept.
  ::shutdown(ListenFd_, SHUT_RDWR);
  Acceptor_.join();
  ::close(ListenFd_);
}

std::string TCuttingRelay::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port_) + path;
}

void TCuttingRelay::AcceptLoop() {
  for (;;) {
    const int client = ::accept(ListenFd_, nullptr, nullptr);
    if (client < 0) return;
    if (Opaque_)
      RelayOpaque(client);
    else
      Relay(client);
    ::close(client);
  }
}

void TCuttingRelay::RelayOpaque(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(ServerPort_);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(server);
    return;
  }
  std::int64_t left = BodyBytes_;
  char buffer[16384];
  // Only the server's bytes use up left. If every server read brings 16384 bytes and BodyBytes_ is
  // 600000, 36 reads pass 589824, the 37th passes only 10176, and the loop ends.
  while (left > 0) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // Thirty seconds of silence on both sides, or a poll error, ends the relay without a cut.
    if (::poll(fds, 2, 30000) <= 0) break;
    if (fds[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0 || !SendAll(server, buffer, static_cast<std::size_t>(got))) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      const auto pass = static_cast<std::size_t>(std::min<std::int64_t>(left, got));
      left -= static_cast<std::int64_t>(pass);
      if (!SendAll(client, buffer, pass)) break;
    }
  }
  ::close(server);
}

void TCuttingRelay::Relay(int client) {
  LimitReads(client);
  std::string request;
  char buffer[16384];
  // Any body bytes that arrive with the head are forwarded with it; nothing sent after them is.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(ServerPort_);
  LimitReads(server);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !SendAll(server, request.data(), request.size())) {
    ::close(server);
    return;
  }
  // Until the head has passed, how much may pass is not known yet.
  std::string head;
  std::int64_t left = -1;
  for (;;) {
    const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    std::size_t pass = static_cast<std::size_t>(got);
    if (left < 0) {
      const std::size_t before = head.size();
      head.append(buffer, pass);
      const std::size_t end = head.find("\r\n\r\n");
      // end + 4 - before is how many bytes of this read still belong to the head. With the blank
      // line at offset 296 of a first read, 300 head bytes plus BodyBytes_ may pass, counted from
      // this read's start, so body bytes in the same read already count.
      if (end != std::string::npos) left = BodyBytes_ + static_cast<std::int64_t>(end + 4 - before);
    }
    if (left >= 0) {
      pass = static_cast<std::size_t>(std::min<std::int64_t>(left, got));
      left -= static_cast<std::int64_t>(pass);
    }
    // left reaching 0 means the quota has gone out, and closing both sockets is the cut. With
    // BodyBytes_ 0 only the head passes. A server that closes first ends the relay with nothing
    // cut.
    if (!SendAll(client, buffer, pass) || left == 0) break;
  }
  ::close(server);
}
