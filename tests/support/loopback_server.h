#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the server does on one connection, step by step, after it has read the request.
class TScriptedReply {
 public:
  struct TStep {
    enum TKind { Send, Pattern, Pause, ReadRequest, Silence, Reset };
    TKind Kind;
    std::string Bytes;
    std::size_t Count = 0;
    int Milliseconds = 0;
  };

  TScriptedReply& Send(std::string bytes);
  // count bytes of a repeating pattern, sent without holding them all in memory.
  TScriptedReply& SendPattern(std::size_t count);
  TScriptedReply& Pause(int milliseconds);
  // Reads and records one more request on the same connection.
  TScriptedReply& ReadRequest();
  // Sends nothing more and keeps the connection open until the client closes it.
  TScriptedReply& Silence();
  // Ends the connection with a reset (RST) instead of an orderly close.
  TScriptedReply& Reset();

  // Starts the steps without reading the request, which then stays unread.
  TScriptedReply& SkipRequest();

  const std::vector<TStep>& Steps() const { return Steps_; }
  bool ReadsRequest() const { return ReadsRequest_; }

 private:
  std::vector<TStep> Steps_;
  bool ReadsRequest_ = true;
};

// The byte at an offset of SendPattern's bytes; the pattern repeats every 1024 bytes.
char PatternByte(std::size_t offset);

// A loopback HTTP server on an ephemeral port that plays one scripted reply per connection
// (after the last one, the last one again for every further connection, or with fromStart the
// whole script again, as a client that tries again from the start needs) and records the
// requests it reads. After the script the connection is closed.
class TLoopbackServer {
 public:
  explicit TLoopbackServer(std::vector<TScriptedReply> replies, bool fromStart = false);
  explicit TLoopbackServer(TScriptedReply reply);
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  int Port() const { return Port_; }
  std::string Url(const std::string& path = "/") const;
  // The request bytes (up to and including the empty line) in the order they were read.
  std::vector<std::string> Requests() const;
  std::size_t Connections() const { return Connections_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd, std::size_t index);
  bool FromStart_ = false;
  bool ReadRequestOn(int fd, std::string& pending);
  bool SendAll(int fd, const char* data, std::size_t size);
  // Waits for fd to be ready; false when the server stops or the wait runs out.
  bool WaitReady(int fd, short events, int timeoutMs);
  bool Stopping() const { return Stopping_.load(); }

  std::vector<TScriptedReply> Replies_;
  int ListenFd_ = -1;
  int WakeFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stopping_{false};
  std::atomic<std::size_t> Connections_{0};
  mutable std::mutex Mutex_;
  std::vector<std::string> Requests_;
  std::vector<std::thread> Workers_;
  std::thread Acceptor_;
};

// A loopback port whose accept queue is full and never served, so a further connect to it
// neither succeeds nor fails: it waits until the client gives up.
class TUnansweredPort {
 public:
  TUnansweredPort();
  ~TUnansweredPort();
  TUnansweredPort(const TUnansweredPort&) = delete;
  TUnansweredPort& operator=(const TUnansweredPort&) = delete;

  int Port() const { return Port_; }
  std::string Url(const std::string& path = "/") const;

 private:
  int ListenFd_ = -1;
  int Port_ = 0;
  std::vector<int> Fillers_;
};
