/*
 * Builds the search page address. Spaces in the words become "+", then the words are escaped to
 * stay within one path segment between fixed parts built from the service's domain.
 */
#include "shell/search_address.h"

bool OnlyDots(const QString& words) {
  bool dot = false;
  for (const QChar c : words) {
    if (c == QLatin1Char('.')) {
      dot = true;
    } else if (c != QLatin1Char(' ')) {
      return false;
    }
  }
  // True only for spaces plus at least one dot, as in " . ". An empty or all-space text gives
  // false.
  return dot;
}

QByteArray EncodePathSegment(const QByteArray& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || b == '/' || b == '?' || b == '#' || b == '%') {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

QUrl SearchAddress(const std::string& serviceDomain, const QString& words) {
  QString joined = words;
  joined.replace(QLatin1Char(' '), QLatin1Char('+'));
  // fromEncoded keeps the escapes as written, and "+" is never escaped, so "a b" ends the path as
  // "a+b/".
  return QUrl::fromEncoded(QByteArrayLiteral("http://www.") +
                           QByteArray::fromStdString(serviceDomain) +
                           QByteArrayLiteral("/szukaj/audio/") +
                           EncodePathSegment(joined.toUtf8()) + QByteArrayLiteral("/"));
}
