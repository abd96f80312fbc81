#include "transfer/file_title.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "http/url_parts.h"

std::string LastUrlSegment(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string ReplaceChar(const std::string& text, char from, char to) {
  std::string result = text;
  std::replace(result.begin(), result.end(), from, to);
  return result;
}

namespace {

// The page address ends where a query, a fragment or a blank begins.
bool EndsAddress(char c) { return c == '?' || c == '#' || c == ' '; }

// The page address within the text: from its "http://" or "https://" (else from the text's first
// character that is no blank) to its end, so text around the link stays out of the title.
std::string PageAddressIn(const std::string& text) {
  std::size_t start = std::min(text.find("http://"), text.find("https://"));
  if (start == std::string::npos) start = std::min(text.find_first_not_of(' '), text.size());
  std::size_t end = start;
  while (end < text.size() && !EndsAddress(text[end])) ++end;
  return text.substr(start, end - start);
}

}  // namespace

std::string TitleFromLink(const std::string& linkText) {
  std::string title = ReplaceChar(LastUrlSegment(PageAddressIn(linkText)), '_', ' ');
  std::erase_if(title, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  const std::size_t first = title.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return title.substr(first, title.find_last_not_of(' ') - first + 1);
}

std::string FileExtension(const std::string& fileAddress) {
  static constexpr std::array<std::string_view, 8> Films = {"mp4", "m4v", "webm", "mkv",
                                                            "flv", "avi", "mov",  "3gp"};
  const std::string path = fileAddress.substr(0, fileAddress.find_first_of("?#"));
  const std::string segment = LastUrlSegment(path);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string::npos) return AudioExtension;
  std::string extension = segment.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(Films.begin(), Films.end(), extension) == Films.end()) return AudioExtension;
  return "." + extension;
}

namespace {

// The longest name a folder entry may have (NAME_MAX on Linux's file systems), less what the
// longest name made from a title adds besides the extension: "." + " (999)" + ".part" + ".info" +
// ".new".
constexpr std::size_t MaxNameBytes = 255;
constexpr std::size_t MaxAddedBytes = 21;

// Cut at a UTF-8 character's first byte, so that no character is split.
std::string ShortenedTitle(std::string title, const std::string& extension) {
  const std::size_t maxTitleBytes = MaxNameBytes - MaxAddedBytes - extension.size();
  if (title.size() <= maxTitleBytes) return title;
  std::size_t end = maxTitleBytes;
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  title.resize(end);
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

}  // namespace

std::string FileTitle(const std::string& linkText, const std::string& linkKey,
                      const std::string& extension) {
  std::string title = ShortenedTitle(TitleFromLink(linkText), extension);
  // A link ending in "/" would make a hidden ".mp3".
  if (title.empty()) title = ShortenedTitle(TitleFromLink(linkKey), extension);
  if (title.empty()) title = "plik";
  return title;
}

std::string FileName(const std::string& linkText, const std::string& linkKey,
                     const std::string& extension) {
  return FileTitle(linkText, linkKey, extension) + extension;
}

std::string NumberedName(const std::string& title, int number, const std::string& extension) {
  if (number <= 1) return title + extension;
  return title + " (" + std::to_string(number) + ")" + extension;
}

namespace {

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The extension begins at the last dot, when what follows it is short and holds no blank.
std::size_t ExtensionStart(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot < 2 || name.size() - dot > MaxExtensionBytes ||
      name.find(' ', dot) != std::string::npos) {
    return name.size();
  }
  return dot;
}

}  // namespace

TFileNameParts SafeFileName(const std::string& name) {
  std::string safe = name.substr(name.find_last_of("/\\") + 1);
  std::erase_if(safe, IsControl);
  while (!safe.empty() && safe.back() == ' ') safe.pop_back();
  const std::size_t split = ExtensionStart(safe);
  TFileNameParts parts{safe.substr(0, split), safe.substr(split)};
  // A leading dot would hide the file; ".mp3" alone is a file of no title.
  parts.Title.erase(0, std::min(parts.Title.size(), parts.Title.find_first_not_of(". ")));
  while (!parts.Title.empty() && parts.Title.back() == ' ') parts.Title.pop_back();
  parts.Title = ShortenedTitle(parts.Title, parts.Extension);
  if (parts.Title.empty()) parts.Title = "plik";
  return parts;
}

TFileNameParts AddressFileName(const std::string& address) {
  const std::string target = SplitUrl(address).Target;
  const std::string path = target.substr(0, target.find('?'));
  return SafeFileName(PercentDecode(LastUrlSegment(path)));
}
