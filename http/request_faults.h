#pragma once

// What the client tells, as values, about a request it would not send or an answer whose
// framing it would not trust. Queue files store these numbers: values keep them.

// An answer refused for its framing: taking it would save a body the server did not mean.
enum TMalformedAnswer {
  maNone = 0,
  maTwoLengths = 1,         // Content-Length values that differ
  maNegativeLength = 2,     // a Content-Length below 0
  maLengthTooLarge = 3,     // a Content-Length past 2^63 - 1
  maHeadTooLong = 4,        // the status and header lines, or one of them, past their cap
  maChunkSizeTooLarge = 5,  // a chunk size past 2^63 - 1
  maChunkLineTooLong = 6,   // a line between chunks past the line cap
};

// An address the client refuses before connecting, for its scheme.
enum TAddressRefusal {
  arNone = 0,
  arOtherScheme = 2,  // neither http nor https
  arProxyScheme = 3,  // the proxy's address is not http://
};

// Why a server's certificate was not trusted.
enum TCertificateFault {
  cfNone = 0,
  cfExpired = 1,
  cfNotYetValid = 2,
  cfWrongName = 3,  // issued for another host name or address
  cfSelfSigned = 4,
  cfUnknownIssuer = 5,  // no trusted certificate vouches for it
  cfOther = 6,          // revoked, damaged, not for a server...
};

// Why a secure connection was not made.
enum TTlsFailure {
  tlsNone = 0,
  tlsCertificate = 1,  // see TCertificateFault
  tlsHandshake = 2,    // no protocol or cipher in common, or a peer that broke off
  tlsOldProtocol = 3,  // the server speaks only versions older than TLS 1.2
};
