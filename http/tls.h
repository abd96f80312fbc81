#pragma once

// TLS for the client's connections: one session over a connected, non-blocking socket, driven
// by the socket's own waits. Certificates are checked against the system's trust store (or a
// file of trusted certificates), for the host name or IP address the address names.

#include <cstddef>
#include <memory>
#include <string>

#include "http/request_faults.h"

// Whom a connection trusts.
struct TTlsTrust {
  // False: any certificate is taken (the connection is encrypted, its peer unknown).
  bool Verify = true;
  // Empty: the system's trust store (which honours SSL_CERT_FILE and SSL_CERT_DIR); else a
  // file of trusted certificates in PEM, in its place.
  std::string CaFile;
  friend bool operator==(const TTlsTrust&, const TTlsTrust&) = default;
};

// What a step of a session needs next.
enum class TTlsStep {
  Done,       // it finished (a handshake made, bytes moved)
  WantRead,   // wait until the socket can be read, then call again
  WantWrite,  // wait until the socket can be written, then call again
  Closed,     // the peer ended the session in order (its close_notify)
  Failed,     // the session cannot go on (an unexpected end of the connection too)
};

// The certificates in a PEM file; -1 when it cannot be read.
int CertificatesInFile(const std::string& path);

class TTlsSession {
 public:
  // A session for the host over fd (not owned); null when it cannot be made (the trust cannot
  // be loaded, out of memory).
  static std::unique_ptr<TTlsSession> Create(int fd, const std::string& host,
                                             const TTlsTrust& trust);
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  TTlsStep Handshake();
  // After a failed handshake: the server offered or asked for only a version older than TLS 1.2.
  bool OnlyOldProtocols() const;
  // After a failed handshake: the certificate's fault, or cfNone when the handshake itself
  // failed (no common protocol or cipher, a broken peer).
  TCertificateFault CertificateFault() const;
  // Bytes moved go to done.
  TTlsStep Read(char* buffer, std::size_t size, std::size_t& done);
  TTlsStep Write(const char* data, std::size_t size, std::size_t& done);

 private:
  struct TState;
  explicit TTlsSession(std::unique_ptr<TState> state);
  TTlsStep StepOf(int result);
  std::unique_ptr<TState> State_;
};
