#include "http/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct TContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using TContext = std::shared_ptr<SSL_CTX>;

// TLS 1.2 at least, certificates checked unless the trust says not, HTTP/1.1 asked for by ALPN.
TContext MakeContext(const TTlsTrust& trust) {
  TContext context(SSL_CTX_new(TLS_client_method()), TContextFree());
  if (!context) return nullptr;
  SSL_CTX* ctx = context.get();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return nullptr;
  static constexpr unsigned char Alpn[] = "\x08http/1.1";
  if (SSL_CTX_set_alpn_protos(ctx, Alpn, sizeof Alpn - 1) != 0) return nullptr;
  // Bytes are written once each; a partial write goes on with the same buffer's rest.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Reads from the socket take what is there, not one record's header and then its body.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
  if (!trust.Verify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return context;
  }
  const bool loaded = trust.CaFile.empty()
                          ? SSL_CTX_set_default_verify_paths(ctx) == 1
                          : SSL_CTX_load_verify_locations(ctx, trust.CaFile.c_str(), nullptr) == 1;
  if (!loaded) return nullptr;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return context;
}

// Loading the trust store reads hundreds of certificates: once for each trust a process uses.
TContext ContextFor(const TTlsTrust& trust) {
  static std::mutex mutex;
  static std::vector<std::pair<TTlsTrust, TContext>> made;
  const std::lock_guard lock(mutex);
  for (const auto& [known, context] : made)
    if (known == trust) return context;
  TContext context = MakeContext(trust);
  // A trust that failed to load is tried again next time: the file may be there by then.
  if (context) made.emplace_back(trust, context);
  ERR_clear_error();
  return context;
}

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

TCertificateFault FaultOf(long verifyResult) {
  switch (verifyResult) {
    case X509_V_OK:
      return cfNone;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return cfExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return cfNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return cfWrongName;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return cfSelfSigned;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return cfUnknownIssuer;
    default:
      return cfOther;
  }
}

}  // namespace

struct TTlsSession::TState {
  TContext Context;
  SSL* Ssl = nullptr;
  bool OldProtocols = false;
  ~TState() {
    if (Ssl != nullptr) SSL_free(Ssl);
  }
};

TTlsSession::TTlsSession(std::unique_ptr<TState> state) : State_(std::move(state)) {}

TTlsSession::~TTlsSession() = default;

std::unique_ptr<TTlsSession> TTlsSession::Create(int fd, const std::string& host,
                                                 const TTlsTrust& trust) {
  auto state = std::make_unique<TState>();
  state->Context = ContextFor(trust);
  if (!state->Context) return nullptr;
  state->Ssl = SSL_new(state->Context.get());
  if (state->Ssl == nullptr) return nullptr;
  SSL* ssl = state->Ssl;
  bool ready = SSL_set_fd(ssl, fd) == 1;
  if (IsIpAddress(host)) {
    // An address is checked against the certificate's IP entries; no name is sent for it.
    ready = ready && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    ready = ready && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
            SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!ready) {
    ERR_clear_error();
    return nullptr;
  }
  SSL_set_connect_state(ssl);
  return std::unique_ptr<TTlsSession>(new TTlsSession(std::move(state)));
}

TTlsStep TTlsSession::StepOf(int result) {
  const int error = SSL_get_error(State_->Ssl, result);
  // The thread's error queue must not carry one session's errors into another's calls.
  ERR_clear_error();
  switch (error) {
    case SSL_ERROR_NONE:
      return TTlsStep::Done;
    case SSL_ERROR_WANT_READ:
      return TTlsStep::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return TTlsStep::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return TTlsStep::Closed;
    default:
      // A connection that ended without close_notify is no orderly close: a body framed by
      // the close could have been cut by anyone on the way.
      return TTlsStep::Failed;
  }
}

TTlsStep TTlsSession::Handshake() {
  const int result = SSL_do_handshake(State_->Ssl);
  // Read before StepOf empties the queue: the server answered with an older version, or its
  // alert refused every version this client offers.
  const int reason = ERR_GET_REASON(ERR_peek_error());
  State_->OldProtocols =
      reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION;
  return StepOf(result);
}

bool TTlsSession::OnlyOldProtocols() const { return State_->OldProtocols; }

int CertificatesInFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  int count = 0;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    if (sk_X509_INFO_value(infos, i)->x509 != nullptr) ++count;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();
  return count;
}

TCertificateFault TTlsSession::CertificateFault() const {
  return FaultOf(SSL_get_verify_result(State_->Ssl));
}

TTlsStep TTlsSession::Read(char* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  const int result = SSL_read_ex(State_->Ssl, buffer, size, &done);
  return result == 1 ? TTlsStep::Done : StepOf(result);
}

TTlsStep TTlsSession::Write(const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  const int result = SSL_write_ex(State_->Ssl, data, size, &done);
  return result == 1 ? TTlsStep::Done : StepOf(result);
}
