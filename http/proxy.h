#pragma once

// The proxies a user sets, read as the common command-line tools read them, and the route a
// request takes by them.

#include <optional>
#include <string>
#include <string_view>

#include "http/http_protocol.h"

struct TProxySettings {
  // Proxy addresses ("http://user:password@host:port", the scheme optional); empty: none.
  std::string Http;
  std::string Https;
  // Hosts reached directly: names (a suffix of the host at a dot), "*" for every host, IP
  // addresses, each with an optional ":port", and blocks of addresses ("10.0.0.0/8",
  // "::1/128") that a host written as an address falls in; separated by commas or blanks.
  std::string NoProxy;
  friend bool operator==(const TProxySettings&, const TProxySettings&) = default;
};

// From http_proxy (lower case only: a web server sets HTTP_PROXY from a request's "Proxy:"
// header in CGI), https_proxy or HTTPS_PROXY, and no_proxy or NO_PROXY.
TProxySettings ProxiesFromEnvironment();

// The proxy that an address of this scheme, host and port goes through; nothing when it goes
// directly. The proxy's own address may name a scheme other than http, which the client refuses.
std::optional<TUrlParts> ProxyFor(const TProxySettings& proxies, const TUrlParts& target);

// Whether no_proxy's list sends the host and port directly.
bool BypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port);
