#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/request_faults.h"
#include "http/tls.h"

// The reasons of a status event, in their fixed order (numbers 0 to 13).
enum THookSocketReason {
  HR_ResolvingBegin,
  HR_ResolvingEnd,
  HR_SocketCreate,
  HR_SocketClose,
  HR_Bind,
  HR_Connect,
  HR_CanRead,
  HR_CanWrite,
  HR_Listen,
  HR_Accept,
  HR_ReadCount,
  HR_WriteCount,
  HR_Wait,
  HR_Error,
};

class TTCPBlockSocket;
struct addrinfo;

// Called synchronously on the thread that runs the request.
using THookSocketStatus = std::function<void(TTCPBlockSocket* Sender, THookSocketReason Reason,
                                             const std::string& Value)>;

// One TCP connection at a time over POSIX sockets, reporting every step to its status hook.
// Every wait can be cut short from another thread by Abort().
class TTCPBlockSocket {
 public:
  TTCPBlockSocket();
  ~TTCPBlockSocket();
  TTCPBlockSocket(const TTCPBlockSocket&) = delete;
  TTCPBlockSocket& operator=(const TTCPBlockSocket&) = delete;

  const THookSocketStatus& OnStatus() const { return OnStatus_; }
  // An empty function removes the hook.
  void SetOnStatus(THookSocketStatus hook) { OnStatus_ = std::move(hook); }

  // Resolves host and connects; raises HR_ResolvingBegin .. HR_Connect, or HR_Error. The wait for
  // the name and the wait for the connection are each bounded by timeoutMs (negative: no bound).
  bool Connect(const std::string& host, const std::string& port, int timeoutMs = -1);
  // Makes the open connection a TLS one for host: the handshake, bounded by timeoutMs, and the
  // certificate's check by the trust. False after raising HR_Error (EPROTO: see TlsFailure(),
  // CertificateFault()); the connection is closed then. Later sends and reads are encrypted,
  // and a read ends in PeerClosed() only at the peer's close_notify.
  bool StartTls(const std::string& host, const TTlsTrust& trust, int timeoutMs);
  TTlsFailure TlsFailure() const { return TlsFailure_; }
  TCertificateFault CertificateFault() const { return CertificateFault_; }
  // Sends all bytes in pieces of at most 65536, each reported by HR_WriteCount.
  bool SendAll(const char* data, std::size_t size, int timeoutMs);
  // One read of at most size bytes, waiting at most timeoutMs for data; returns the count read,
  // or 0 after raising HR_Error (timeout, closed by the peer, abort, failure).
  // PeerClosed() then tells an orderly close from the rest.
  std::size_t Recv(char* buffer, std::size_t size, int timeoutMs);
  // Reads and drops what is already waiting, up to limit bytes, each read reported.
  void DrainWaiting(std::size_t limit);
  // Raises HR_SocketClose, also when no connection is open.
  void CloseSocket();
  // Closes without an event, for a request that stopped before its body: whatever its server
  // sends later is never read.
  void CloseQuietly();

  bool Connected() const { return Fd_ >= 0; }
  // The error number of the last failed operation (0 when none failed).
  int LastError() const { return LastError_; }
  // The error number of the first failure since ForgetFirstError (0 when none failed).
  int FirstError() const { return FirstError_; }
  void ForgetFirstError() { FirstError_ = 0; }
  // The last Recv ended because the peer closed its side in order (a read returned 0). Its
  // HR_Error names ECONNRESET, as a reset would, so this is the one way to tell them apart.
  bool PeerClosed() const { return PeerClosed_; }
  // The bytes read from and written to the connection since the last Connect, the sums of its
  // HR_ReadCount and HR_WriteCount values; readable from any thread, and from the hook as the
  // event's count is already added.
  std::int64_t ReceivedBytes() const { return ReceivedBytes_.load(std::memory_order_relaxed); }
  std::int64_t SentBytes() const { return SentBytes_.load(std::memory_order_relaxed); }

  // Callable from any thread: ends the current wait and every later one.
  void Abort();
  bool Aborted() const { return Aborted_.load(std::memory_order_acquire); }

  void RaiseStatus(THookSocketReason reason, const std::string& value);
  // Records the error number and raises HR_Error with it and its text.
  void RaiseError(int error);

 private:
  // Waits for the socket to become ready for events; false after raising HR_Error.
  bool WaitFor(short events, int timeoutMs);
  // Raises HR_Error for error and returns false, so a failing step ends in one line.
  bool Fail(int error);
  // Opens a socket for address and connects it; HR_SocketCreate, or HR_Error.
  bool ConnectTo(const addrinfo& address, int timeoutMs);
  // Adds a read's count to ReceivedBytes() and raises HR_ReadCount with it.
  void CountReceived(std::int64_t count);
  // Waits for what the session's step asks; false after raising HR_Error.
  bool WaitForTls(TTlsStep step, int timeoutMs);
  std::size_t RecvTls(char* buffer, std::size_t size, int timeoutMs);
  bool SendTls(const char* data, std::size_t size, int timeoutMs);

  THookSocketStatus OnStatus_;
  int Fd_ = -1;
  int WakeFd_ = -1;
  std::atomic<bool> Aborted_{false};
  int LastError_ = 0;
  int FirstError_ = 0;
  bool PeerClosed_ = false;
  std::unique_ptr<TTlsSession> Tls_;
  TTlsFailure TlsFailure_ = tlsNone;
  TCertificateFault CertificateFault_ = cfNone;
  std::atomic<std::int64_t> ReceivedBytes_{0};
  std::atomic<std::int64_t> SentBytes_{0};
};
