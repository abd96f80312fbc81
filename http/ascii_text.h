/*
 * Free inline functions that trim, case-fold, compare and classify bytes without any locale, so
 * bytes 0x80 and up pass through every fold unchanged.
 */
#pragma once

// The HTTP layer's one set of ASCII text helpers: header names and tokens fold ASCII letters
// only, and blanks are every byte up to the space.

#include <cstddef>
#include <string>
#include <string_view>

namespace ascii_text {

// The unsigned cast keeps bytes 0x80 and up from counting as blanks where char is signed; every
// control byte, NUL included, is a blank.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Returns a view into the caller's text, which must outlive it; all-blank input gives an empty
// view.
inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

inline std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

inline std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

// "Content-Length" and "CONTENT-length" compare equal; different lengths return false at once.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

inline bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Any non-hex byte gives -1, which callers must check before using the value.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool AllDigits(std::string_view text) {
  // Empty text is not all digits, so an empty number is rejected.
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// RFC 3986, 3.1.
inline bool IsSchemeName(std::string_view text) {
  // The first byte must be a letter, so "svn+ssh" passes and "1http" fails.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text.front())) return false;
  for (const char c : text)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace ascii_text
