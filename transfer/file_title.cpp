#include "transfer/file_title.h"

#include <algorithm>

std::string LastUrlSegment(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string ReplaceChar(const std::string& text, char from, char to) {
  std::string result = text;
  std::replace(result.begin(), result.end(), from, to);
  return result;
}

std::string TitleFromLink(const std::string& linkText) {
  std::string title = ReplaceChar(LastUrlSegment(linkText), '_', ' ');
  std::erase_if(title, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  const std::size_t first = title.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return title.substr(first, title.find_last_not_of(' ') - first + 1);
}

std::string FileTitle(const std::string& linkText, const std::string& linkKey) {
  std::string title = TitleFromLink(linkText);
  // A link ending in "/" would make a hidden ".mp3".
  if (title.empty()) title = TitleFromLink(linkKey);
  if (title.empty()) title = "plik";
  return title;
}

std::string FileName(const std::string& linkText, const std::string& linkKey) {
  return FileTitle(linkText, linkKey) + ".mp3";
}
