/*
 * Keeps the cookies servers set and returns them on later requests. TakeFrom reads each Set-Cookie
 * line from a host into the shared Items_ list, replacing or removing the entry whose name matches
 * without case. CookieLineFor and Texts only read that list. A cookie without a Domain attribute
 * goes back only to the exact host; with one, it goes to that domain and its subdomains.
 */
#include "http/cookie_jar.h"

#include <algorithm>

#include "http/ascii_text.h"

namespace {

using ascii_text::EqualNoCase;
using ascii_text::StartsNoCase;
using ascii_text::ToLower;
using ascii_text::Trim;

bool IsIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265, 5.1.3; both sides in lower case.
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // Example: host a.b.test and domain b.test match, since the host ends in b.test preceded by a
  // dot; ab.test fails on that dot. An address matches only itself.
  if (IsIpAddress(host) || host.size() <= domain.size()) return false;
  return host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

void TCookieJar::TakeFrom(const std::vector<std::string>& headerLines, std::string_view host) {
  const std::string requestHost = ToLower(host);
  for (const std::string& line : headerLines) {
    if (!StartsNoCase(line, "set-cookie:")) continue;
    std::string_view text = std::string_view(line).substr(line.find(':') + 1);
    const auto semicolon = text.find(';');
    const std::string_view pair = Trim(text.substr(0, semicolon));
    std::string_view attributes =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);

    std::string name, value;
    if (const auto eq = pair.find('='); eq != std::string_view::npos) {
      name = Trim(pair.substr(0, eq));
      value = Trim(pair.substr(eq + 1));
    } else {
      // Without '=' the pair serves as both name and value, so the cookie is stored rather than
      // deleted.
      name = value = pair;
    }

    std::string domain;
    while (!attributes.empty()) {
      const auto next = attributes.find(';');
      const std::string_view attribute = Trim(attributes.substr(0, next));
      attributes =
          next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
      const auto eq = attribute.find('=');
      if (eq == std::string_view::npos || !EqualNoCase(Trim(attribute.substr(0, eq)), "domain"))
        continue;
      std::string_view named = Trim(attribute.substr(eq + 1));
      // Domain=.b.test and Domain=b.test are the same; a later Domain attribute overrides an
      // earlier one.
      if (!named.empty() && named.front() == '.') named.remove_prefix(1);
      if (!named.empty()) domain = ToLower(named);
    }

    TCookie cookie{name, value, requestHost, true};
    if (!domain.empty()) {
      // A domain that does not cover the host that names it is refused whole.
      if (!DomainMatches(requestHost, domain)) continue;
      cookie.Domain = domain;
      cookie.HostOnly = false;
    }

    const auto held = std::find_if(Items_.begin(), Items_.end(), [&](const TCookie& item) {
      return EqualNoCase(item.Name, name);
    });
    // An empty value deletes the held cookie of that name and stores nothing.
    if (value.empty()) {
      if (held != Items_.end()) Items_.erase(held);
    } else if (held != Items_.end()) {
      *held = std::move(cookie);
    } else {
      Items_.push_back(std::move(cookie));
    }
  }
}

std::string TCookieJar::CookieLineFor(std::string_view host) const {
  const std::string requestHost = ToLower(host);
  std::string line;
  for (const TCookie& item : Items_) {
    const bool goes =
        item.HostOnly ? requestHost == item.Domain : DomainMatches(requestHost, item.Domain);
    if (!goes) continue;
    if (!line.empty()) line += "; ";
    line += item.Name + "=" + item.Value;
  }
  return line;
}

std::vector<std::string> TCookieJar::Texts() const {
  std::vector<std::string> texts;
  for (const TCookie& item : Items_) texts.push_back(item.Name + "=" + item.Value);
  return texts;
}
