// Any pasted text through link recognition and the output file's title, then into the
// requests the workers would send: the name stays one plain file name in the download folder,
// and no text can add or split a request line.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/http_protocol.h"
#include "transfer/file_title.h"
#include "transfer/link_recognition.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsKeyByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/';
}

// Any address (a pasted link, a file address from the information document, a Location) gives
// request lines that hold no line break, and a host that is used only when it is safe.
void CheckRequest(const std::string& url) {
  const TUrlParts parts = SplitUrl(url);
  if (parts.HostValid) Check(HostIsSafe(parts.Host));
  const auto lines = BuildRequestLines("GET", parts, "sid=1", "agent", -1, {});
  for (const std::string& line : lines) {
    Check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  }
  for (const char c : parts.Target) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte > 0x20 && byte < 0x7F);
  }
  Check(lines.front() == "GET " + parts.Target + " HTTP/1.1");
  Check(lines.back().empty());
}

void CheckServiceLink(const TLinkParts& parts, const std::string& domain) {
  Check(parts.LinkBaseUrl.rfind("http://", 0) == 0 || parts.LinkBaseUrl.rfind("https://", 0) == 0);
  Check(parts.LinkBaseUrl.size() >= domain.size() &&
        parts.LinkBaseUrl.compare(parts.LinkBaseUrl.size() - domain.size(), domain.size(),
                                  domain) == 0);
  Check(!parts.LinkKey.empty());
  for (const char c : parts.LinkKey) Check(IsKeyByte(c));
  // The page lies on the base's host, at a path without query or fragment.
  Check(parts.PageUrl.rfind(parts.LinkBaseUrl + "/", 0) == 0);
  Check(parts.PageUrl.find_first_of("?# ") == std::string::npos);
  CheckRequest(parts.PageUrl);
  CheckRequest(parts.LinkBaseUrl + "/xml/plik/" + parts.LinkKey + "/" + domain +
               "/undefined/undefined");
}

// A direct file's address is asked as it stands, without blanks or fragment, and is its own key.
void CheckDirectLink(const TLinkParts& parts) {
  Check(parts.LinkBaseUrl.empty());
  Check(parts.LinkKey == parts.PageUrl);
  Check(parts.PageUrl.find('#') == std::string::npos);
  for (const char c : parts.PageUrl) Check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  CheckRequest(parts.PageUrl);
}

void CheckLink(const std::string& text, const std::string& domain) {
  const TLinkParts parts = RecogniseLink(text, domain);
  if (parts.IsService()) CheckServiceLink(parts, domain);
  if (parts.Kind == TLinkKind::lkDirect) CheckDirectLink(parts);
  CheckRequest(text);
  const TFileNameParts file = LinkFileName(text, parts);
  const std::string name = file.Name();
  Check(name.find('/') == std::string::npos);
  Check(!file.Title.empty());
  // A name from an address is never hidden.
  if (parts.Kind == TLinkKind::lkDirect) Check(name.front() != '.');
  Check(name.size() <= 255 - 21);
  for (const char c : name) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  // No blank at either end of the title.
  Check(file.Title.front() != ' ' && file.Title.back() != ' ');
  Check(TitleFromLink(text).find('/') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the link field holds: valid UTF-8, whatever was pasted.
  const std::string text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
          .toStdString();
  CheckLink(text, "kovaro.example");
  CheckLink(text, "0.0.1:8080");
  return 0;
}
