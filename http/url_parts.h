#pragma once

// A request's address split into its parts, and the checks a host and port must pass before any
// name is resolved.

#include <string>
#include <string_view>

struct TUrlParts {
  std::string Scheme;  // lower case
  std::string User;
  std::string Password;
  bool HasUserInfo = false;
  std::string Host;    // without brackets for IPv6; empty when the address names none
  std::string Port;    // as written, else the scheme's default
  std::string Target;  // starts with "/", unsafe bytes percent-encoded, never a fragment
  // False when the host is empty or holds bytes that no host name can hold.
  bool HostValid = true;
};

// The fragment ("#...") is dropped: it never goes to a server. An address without a scheme is
// read as http, also "host:port/..."; "name:..." of any other form names the scheme "name".
TUrlParts SplitUrl(std::string_view url);

// A host may hold no control byte, space, DEL or byte of 0x80 and above.
bool HostIsSafe(std::string_view host);
// One to five decimal digits.
bool PortIsValid(std::string_view port);

// "%XX" becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text);

// Percent-encodes control bytes, space, DEL and bytes of 0x80 and above.
std::string EncodeUnsafeBytes(std::string_view text);
