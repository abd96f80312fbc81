/*
 * Reads values from a response's header lines, where the first entry is the status line and the
 * rest are "name: value" lines matched without case. The first matching line wins, and its value
 * is trimmed of spaces and tabs. On that base it parses a Content-Range value, picks an ETag or
 * else a Last-Modified date as a validator, and resolves a Location against the request address
 * through QUrl.
 */
#include "transfer/location.h"

#include <QByteArray>
#include <QUrl>
#include <string_view>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of the first header line whose name is exactly this one, without case.
bool HeaderValue(const std::vector<std::string>& headers, std::string_view name,
                 std::string_view& value) {
  // Starts at 1 to skip the status line.
  for (std::size_t i = 1; i < headers.size(); ++i) {
    const std::string_view line = headers[i];
    // The name must be followed directly by a colon, so "Location :" or "Locations:" does not
    // match.
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      value = Trim(line.substr(name.size() + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

std::string FindHeader(const std::vector<std::string>& headers, std::string_view name) {
  std::string_view value;
  return HeaderValue(headers, name, value) ? std::string(value) : std::string();
}

std::string FindLocation(const std::vector<std::string>& headers) {
  return FindHeader(headers, "location");
}

bool ParseContentRange(std::string_view value, std::int64_t& first, std::int64_t& total) {
  const auto number = [](std::string_view text, std::int64_t& out) {
    // At most 18 digits keeps the value below 10^18, within the int64 range.
    if (text.empty() || text.size() > 18) return false;
    out = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  if (!StartsWithNoCase(value, "bytes ")) return false;
  value = Trim(value.substr(6));
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || !number(value.substr(slash + 1), total)) return false;
  const std::string_view span = value.substr(0, slash);
  if (span == "*") {
    first = -1;
    return true;
  }
  const std::size_t dash = span.find('-');
  std::int64_t last = 0;
  // For example, "bytes 100-199/1000" gives a first of 100 and a total of 1000; the last byte must
  // be at least the first and below the total.
  return dash != std::string_view::npos && number(span.substr(0, dash), first) &&
         number(span.substr(dash + 1), last) && first <= last && last < total;
}

std::string FindValidator(const std::vector<std::string>& headers) {
  std::string value = FindHeader(headers, "etag");
  if (value.empty()) value = FindHeader(headers, "last-modified");
  // Bytes below 0x20 or above 0x7E are dropped before the value is cut to 200 bytes.
  std::erase_if(value, [](char c) { return c < 0x20 || c > 0x7E; });
  if (value.size() > 200) value.resize(200);
  return value;
}

std::string ResolveLocation(const std::string& requestUrl, const std::string& location) {
  if (location.empty()) return {};
  const QUrl base = QUrl::fromEncoded(QByteArray::fromStdString(requestUrl));
  const QUrl relative = QUrl::fromEncoded(QByteArray::fromStdString(location));
  // A location QUrl finds invalid yields an empty result; a relative one such as "/x" takes the
  // request's scheme and host.
  if (!relative.isValid()) return {};
  return base.resolved(relative).toEncoded().toStdString();
}
