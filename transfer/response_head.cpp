/*
 * Reads HTTP header lines in which element 0 is the status line and the rest are "Name: value"
 * lines. Name matching is case-insensitive in ASCII. Relative Location values are resolved with
 * QUrl against the request's address.
 */
#include "transfer/response_head.h"

#include <QByteArray>
#include <QUrl>
#include <cstdlib>
#include <string_view>

namespace {

// Lowercases ASCII only, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs.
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
    // The colon must follow the name directly, so neither "Location :" nor "Locations:" matches
    // "location".
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      value = Trim(line.substr(name.size() + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

bool StatusLineArrived(const std::vector<std::string>& headers) {
  return !headers.empty() && StartsWithNoCase(headers.front(), "HTTP/");
}

int StatusCodeOf(const std::vector<std::string>& headers) {
  if (!StatusLineArrived(headers)) return 0;
  const std::string& line = headers.front();
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return 0;
  // "HTTP/1.1 206 Partial Content" gives 206; atoi yields 0 for a code that is not a number.
  return std::atoi(line.c_str() + space + 1);
}

bool IsChunked(const std::vector<std::string>& headers) {
  std::string_view value;
  if (!HeaderValue(headers, "transfer-encoding", value)) return false;
  // Matches anywhere in the value, so "gzip, Chunked" counts as chunked.
  for (std::size_t i = 0; i + 7 <= value.size(); ++i) {
    if (StartsWithNoCase(value.substr(i), "chunked")) return true;
  }
  return false;
}

std::string FindLocation(const std::vector<std::string>& headers) {
  std::string_view value;
  return HeaderValue(headers, "location", value) ? std::string(value) : std::string();
}

std::string ResolveLocation(const std::string& requestUrl, const std::string& location) {
  if (location.empty()) return {};
  const QUrl base = QUrl::fromEncoded(QByteArray::fromStdString(requestUrl));
  const QUrl relative = QUrl::fromEncoded(QByteArray::fromStdString(location));
  // Only the location's validity is checked; an invalid one gives empty.
  if (!relative.isValid()) return {};
  return base.resolved(relative).toEncoded().toStdString();
}
