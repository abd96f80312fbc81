#include "http/url_parts.h"

#include <algorithm>

#include "http/ascii_text.h"

namespace {

using ascii_text::AllDigits;
using ascii_text::HexValue;
using ascii_text::IsSchemeName;
using ascii_text::ToLower;

bool IsUnsafeByte(unsigned char c) { return c <= 0x20 || c == 0x7F || c >= 0x80; }

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// The scheme that begins rest, which then keeps what follows it; "http" when none is named.
std::string TakeScheme(std::string_view& rest) {
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || !IsSchemeName(rest.substr(0, colon))) return "http";
  const std::string_view after = rest.substr(colon + 1);
  if (after.substr(0, 2) == "//") {
    const std::string scheme = ToLower(rest.substr(0, colon));
    rest = after.substr(2);
    return scheme;
  }
  // "host:8080/..." names a port; anything else after a name and a colon is a scheme.
  const std::string_view port = after.substr(0, after.find_first_of("/?"));
  if (port.empty() || AllDigits(port)) return "http";
  const std::string scheme = ToLower(rest.substr(0, colon));
  rest = after;
  return scheme;
}

}  // namespace

bool HostIsSafe(std::string_view host) {
  return std::none_of(host.begin(), host.end(),
                      [](char c) { return IsUnsafeByte(static_cast<unsigned char>(c)); });
}

bool PortIsValid(std::string_view port) {
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string EncodeUnsafeBytes(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnsafeByte(byte)) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

TUrlParts SplitUrl(std::string_view url) {
  TUrlParts parts;
  std::string_view rest = url.substr(0, url.find('#'));
  parts.Scheme = TakeScheme(rest);

  const auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string target = "/";
  if (authorityEnd != std::string_view::npos) {
    const std::string_view after = rest.substr(authorityEnd);
    target = after.front() == '/' ? std::string(after) : "/" + std::string(after);
  }
  parts.Target = EncodeUnsafeBytes(target);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    parts.HasUserInfo = true;
    const auto colon = userInfo.find(':');
    parts.User = PercentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.Password = PercentDecode(userInfo.substr(colon + 1));
  }

  bool wellFormed = true;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      parts.Host = std::string(authority.substr(1));
      wellFormed = false;
    } else {
      parts.Host = std::string(authority.substr(1, close - 1));
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after.front() == ':')
        portText = after.substr(1);
      else if (!after.empty())
        wellFormed = false;
    }
  } else {
    const auto colon = authority.find(':');
    parts.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  parts.Port = !portText.empty() ? std::string(portText) : (parts.Scheme == "https" ? "443" : "80");
  // An address without a host never means this machine.
  parts.HostValid =
      wellFormed && !parts.Host.empty() && HostIsSafe(parts.Host) && PortIsValid(parts.Port);
  return parts;
}
