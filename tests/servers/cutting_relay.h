#pragma once

#include <cstdint>
#include <string>
#include <thread>

// Passes each connection on to a loopback server and breaks it off, closing both sides, once
// the answer's head and the given number of its body bytes have gone through: a download cut
// mid-way by the network, with the real server's own head and bytes.
class TCuttingRelay {
 public:
  TCuttingRelay(int serverPort, std::int64_t bodyBytes);
  ~TCuttingRelay();
  TCuttingRelay(const TCuttingRelay&) = delete;
  TCuttingRelay& operator=(const TCuttingRelay&) = delete;

  std::string Url(const std::string& path) const;

 private:
  void AcceptLoop();
  void Relay(int client);

  int ServerPort_;
  std::int64_t BodyBytes_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::thread Acceptor_;
};
