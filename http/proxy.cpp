/*
 * Chooses the proxy for a request from settings read from the environment. ProxyFor takes the
 * https or the http address by the target's scheme, skips it when the no_proxy list matches the
 * target's host and port, and sets port 1080 when the address wrote none. The list is split on
 * commas, spaces and tabs, and each entry is "*", an "address/bits" block, an address, or a name
 * with an optional port. Names are never resolved: addresses are compared by their bytes or their
 * text.
 */
#include "http/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "http/ascii_text.h"

namespace {

// Unset and empty read the same.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The lowercase variable wins unless it is empty.
std::string FirstSet(const char* lower, const char* upper) {
  std::string value = Environment(lower);
  return value.empty() ? Environment(upper) : value;
}

bool IsIpAddress(const std::string& text) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// The address's bytes in network order, 4 or 16 of them; 0 when the text is no address.
std::size_t AddressBytes(const std::string& text, unsigned char (&bytes)[16]) {
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return 4;
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return 16;
  return 0;
}

// "address/bits": a host written as an address of the same family inside the block; a name is
// never resolved for it.
bool InBlock(std::string_view block, std::string_view host) {
  const std::size_t slash = block.find('/');
  // Brackets around an IPv6 network are dropped, so "[::1]/128" and "::1/128" match alike.
  std::string network(block.substr(0, slash));
  if (network.size() > 2 && network.front() == '[' && network.back() == ']')
    network = network.substr(1, network.size() - 2);
  const std::string_view bitsText = block.substr(slash + 1);
  // At most three digits keeps stoul in range; a width past the family's is refused below.
  if (!ascii_text::AllDigits(bitsText) || bitsText.size() > 3) return false;
  const std::size_t bits = std::stoul(std::string(bitsText));
  unsigned char want[16], have[16];
  const std::size_t size = AddressBytes(network, want);
  // The families must agree: an IPv4 host never falls in an IPv6 block.
  if (size == 0 || bits > size * 8 || AddressBytes(std::string(host), have) != size) return false;
  const std::size_t whole = bits / 8;
  if (std::memcmp(want, have, whole) != 0) return false;
  const unsigned rest = bits % 8;
  const auto mask = static_cast<unsigned char>(0xFF00u >> rest);
  return rest == 0 || ((want[whole] ^ have[whole]) & mask) == 0;
}

// One entry of the list against the host: an address only itself, a block the addresses in it,
// a name itself and the names under it.
bool EntryMatches(std::string entry, std::string_view host, std::string_view port) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string::npos) return InBlock(entry, host);
  std::string entryPort;
  // "[::1]:8080" leaves the entry "::1" and the port "8080".
  if (!entry.empty() && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = entry.substr(close + 2);
    entry = entry.substr(1, close - 1);
  } else if (const std::size_t colon = entry.rfind(':');
             colon != std::string::npos && entry.find(':') == colon) {
    entryPort = entry.substr(colon + 1);
    entry.resize(colon);
  }
  // An entry without a port matches every port.
  if (!entryPort.empty() && entryPort != port) return false;
  const std::string name = ascii_text::ToLower(host);
  entry = ascii_text::ToLower(entry);
  // An address is never a name under another.
  if (IsIpAddress(entry) || IsIpAddress(name)) return entry == name;
  while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
  // An entry made only of dots matches nothing.
  if (entry.empty()) return false;
  if (name == entry) return true;
  // Entry "b.test" (or ".b.test", its dot stripped above) matches "a.b.test" but not "ab.test".
  return name.size() > entry.size() && name.ends_with(entry) &&
         name[name.size() - entry.size() - 1] == '.';
}

bool PortWritten(std::string_view address) {
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos)
    address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (const std::size_t at = address.rfind('@'); at != std::string_view::npos)
    address.remove_prefix(at + 1);
  const std::size_t close = address.rfind(']');
  const std::size_t colon = address.rfind(':');
  return colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
}

}  // namespace

TProxySettings ProxiesFromEnvironment() {
  // http_proxy is read in lowercase only; the other two fall back to their uppercase names.
  return {Environment("http_proxy"), FirstSet("https_proxy", "HTTPS_PROXY"),
          FirstSet("no_proxy", "NO_PROXY")};
}

bool BypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port) {
  std::size_t at = 0;
  while (at < noProxy.size()) {
    // Separators next to each other give empty entries, which are skipped.
    const std::size_t end = noProxy.find_first_of(", \t", at);
    const std::string_view entry =
        noProxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!entry.empty() && EntryMatches(std::string(entry), host, port)) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

std::optional<TUrlParts> ProxyFor(const TProxySettings& proxies, const TUrlParts& target) {
  // Every scheme but https takes the Http address.
  const std::string& address = target.Scheme == "https" ? proxies.Https : proxies.Http;
  if (address.empty() || BypassesProxy(proxies.NoProxy, target.Host, target.Port))
    return std::nullopt;
  // An address without a scheme names an HTTP proxy; without a port, port 1080.
  TUrlParts proxy = SplitUrl(address);
  // Whatever port SplitUrl gave an address that wrote none is replaced.
  if (!PortWritten(address)) proxy.Port = "1080";
  return proxy;
}
