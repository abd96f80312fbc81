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
  for (std::size_t i = 1; i < headers.size(); ++i) {
    const std::string_view line = headers[i];
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      value = Trim(line.substr(name.size() + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

std::string FindLocation(const std::vector<std::string>& headers) {
  std::string_view value;
  return HeaderValue(headers, "location", value) ? std::string(value) : std::string();
}

std::string ResolveLocation(const std::string& requestUrl, const std::string& location) {
  if (location.empty()) return {};
  const QUrl base = QUrl::fromEncoded(QByteArray::fromStdString(requestUrl));
  const QUrl relative = QUrl::fromEncoded(QByteArray::fromStdString(location));
  if (!relative.isValid()) return {};
  return base.resolved(relative).toEncoded().toStdString();
}
