#pragma once

#include <cstdint>
#include <string>
#include <thread>

// Passes each connection on to a loopback server and breaks it off, closing both sides, once
// the answer's head and the given number of its body bytes have gone through: a download cut
// mid-way by the network, with the real server's own head and bytes. An opaque relay reads no
// HTTP (the bytes may be TLS): it passes both ways and breaks off once that many bytes of the
// server's have gone through, whatever they are.
class TCuttingRelay {
 public:
  TCuttingRelay(int serverPort, std::int64_t bodyBytes, bool opaque = false);
  ~TCuttingRelay();
  TCuttingRelay(const TCuttingRelay&) = delete;
  TCuttingRelay& operator=(const TCuttingRelay&) = delete;

  std::string Url(const std::string& path) const;

 private:
  void AcceptLoop();
  void Relay(int client);
  void RelayOpaque(int client);

  int ServerPort_;
  std::int64_t BodyBytes_;
  bool Opaque_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::thread Acceptor_;
};
