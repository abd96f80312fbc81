#include "transfer/content_disposition.h"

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
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (int k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    const auto second = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
      return false;
    i += length;
  }
  return true;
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
