#include "transfer/content_disposition.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <optional>

#include "http/ascii_text.h"
#include "http/url_parts.h"

namespace {

using ascii_text::EqualNoCase;
using ascii_text::Trim;

// A quoted string from its opening quote on, its escapes undone; rest keeps what follows it.
std::string TakeQuoted(std::string_view& rest) {
  std::string out;
  std::size_t i = 1;
  for (; i < rest.size() && rest[i] != '"'; ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
    out += rest[i];
  }
  rest.remove_prefix(std::min(rest.size(), i + 1));
  return out;
}

// The value of a parameter, a token or a quoted string; rest keeps what follows it.
std::string TakeValue(std::string_view& rest) {
  rest = Trim(rest);
  if (!rest.empty() && rest.front() == '"') return TakeQuoted(rest);
  const std::size_t end = std::min(rest.size(), rest.find(';'));
  const std::string value(Trim(rest.substr(0, end)));
  rest.remove_prefix(end);
  return value;
}

std::string Latin1ToUtf8(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))
      .toUtf8()
      .toStdString();
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded =
      decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !decoder.hasError();
}

// charset'language'percent-encoded; nothing for a charset the program does not read.
std::optional<std::string> DecodeExtended(std::string_view value) {
  const std::size_t first = value.find('\'');
  const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, first);
  const std::string decoded = PercentDecode(value.substr(second + 1));
  if (EqualNoCase(charset, "utf-8")) return decoded;
  if (EqualNoCase(charset, "iso-8859-1")) return Latin1ToUtf8(decoded);
  return std::nullopt;
}

}  // namespace

std::string DispositionFileName(std::string_view value) {
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  // The disposition type comes first and names no file.
  std::size_t semicolon = value.find(';');
  std::string_view rest = value.substr(std::min(value.size(), semicolon));
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::size_t equals = rest.find_first_of("=;");
    if (equals == std::string_view::npos || rest[equals] == ';') {
      rest.remove_prefix(std::min(rest.size(), equals));
      continue;
    }
    const std::string_view name = Trim(rest.substr(0, equals));
    rest.remove_prefix(equals + 1);
    const std::string parameter = TakeValue(rest);
    if (EqualNoCase(name, "filename") && !plain) plain = parameter;
    if (EqualNoCase(name, "filename*") && !extended) extended = DecodeExtended(parameter);
    semicolon = rest.find(';');
    rest.remove_prefix(std::min(rest.size(), semicolon));
  }
  if (extended && !extended->empty()) return *extended;
  // A plain name in raw bytes that are not UTF-8 is taken for ISO-8859-1, as older servers send
  // it, so the file's name is always text.
  if (plain && !IsUtf8(*plain)) return Latin1ToUtf8(*plain);
  return plain.value_or(std::string());
}
