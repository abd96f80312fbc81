// How a direct file is named: from its address before the request, from the server's
// Content-Disposition after it, and always safe for the download folder.
#include <gtest/gtest.h>

#include <string>

#include "transfer/content_disposition.h"
#include "transfer/file_title.h"

namespace {

TEST(DirectFileName, ContentDisposition) {
  struct Case {
    const char* Value;
    const char* Name;
  };
  const Case cases[] = {
      {"attachment; filename=raport.pdf", "raport.pdf"},
      {"attachment; filename=\"Raport roczny.pdf\"", "Raport roczny.pdf"},
      {"attachment; filename=\"a\\\"b\\\\c.txt\"", "a\"b\\c.txt"},
      {"inline;filename=\"x.zip\";size=3", "x.zip"},
      {"attachment; FILENAME = \"y.zip\" ", "y.zip"},
      {"attachment; filename*=UTF-8''%C5%BC%C3%B3%C5%82w.txt", "\xC5\xBC\xC3\xB3\xC5\x82w.txt"},
      {"attachment; filename*=utf-8'pl'Zaj%C4%99cia%201.odt",
       "Zaj\xC4\x99"
       "cia 1.odt"},
      {"attachment; filename*=ISO-8859-1''caf%E9.txt", "caf\xC3\xA9.txt"},
      // The extended form wins, wherever it stands; one the program cannot read leaves the plain.
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''ext.txt", "ext.txt"},
      {"attachment; filename*=UTF-8''ext.txt; filename=\"plain.txt\"", "ext.txt"},
      {"attachment; filename*=KOI8-R''%C1.txt; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=broken; filename=plain.txt", "plain.txt"},
      // Raw bytes in the plain form: UTF-8 as it stands, anything else read as ISO-8859-1.
      {"attachment; filename=\"\xC5\xBC.txt\"", "\xC5\xBC.txt"},
      {"attachment; filename=\"caf\xE9.txt\"", "caf\xC3\xA9.txt"},
      {"attachment; filename=\"\xED\xA0\x80.txt\"", "\xC3\xAD\xC2\xA0\xC2\x80.txt"},
      // A semicolon inside quotes belongs to the name.
      {"attachment; filename=\"a;b.txt\"", "a;b.txt"},
      {"attachment", ""},
      {"attachment; size=10", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(DispositionFileName(c.Value), c.Name);
  }
}

// Names from servers and addresses never leave the folder, hide the file or carry control
// characters, and fit a folder entry with every suffix the download adds; the extension stays.
TEST(DirectFileName, MadeSafe) {
  struct Case {
    std::string Name;
    std::string Title;
    std::string Extension;
  };
  const std::string longTitle(300, 'a');
  const std::string polish = "\xC5\xBC";  // two bytes a character
  const Case cases[] = {
      {"raport.pdf", "raport", ".pdf"},
      {"archiwum.tar.gz", "archiwum.tar", ".gz"},
      {"README", "README", ""},
      {"../x", "x", ""},
      {"..\\..\\x.exe", "x", ".exe"},
      {"/etc/passwd", "passwd", ""},
      {".", "plik", ""},
      {"..", "plik", ""},
      {"", "plik", ""},
      {"dir/", "plik", ""},
      {".bashrc", "plik", ".bashrc"},
      {".mp3", "plik", ".mp3"},
      {"...hidden.txt", "hidden", ".txt"},
      {"a\nb\x01\x7F"
       "c.txt",
       "abc", ".txt"},
      {"\r\n.profile", "plik", ".profile"},
      {"  spacja .txt ", "spacja", ".txt"},
      {"kropka.", "kropka.", ""},
      // Not an extension: too long, or with a blank.
      {"a." + std::string(20, 'x'), "a." + std::string(20, 'x'), ""},
      {"Rozdz. 2 i 3", "Rozdz. 2 i 3", ""},
      {longTitle + ".mp4", std::string(255 - 21 - 4, 'a'), ".mp4"},
      {std::string(300, 'a'), std::string(255 - 21, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFileNameParts safe = SafeFileName(c.Name);
    EXPECT_EQ(safe.Title, c.Title);
    EXPECT_EQ(safe.Extension, c.Extension);
  }
  // A character is never split where the name is cut.
  std::string polishTitle;
  while (polishTitle.size() < 300) polishTitle += polish;
  const TFileNameParts cut = SafeFileName("a" + polishTitle + ".txt");
  EXPECT_LE(cut.Name().size(), 255u - 21u);
  EXPECT_EQ(cut.Extension, ".txt");
  EXPECT_EQ((cut.Title.size() - 1) % 2, 0u) << cut.Title.size();
}

// The address's last path segment, percent-decoded, names the ".part" before any answer.
TEST(DirectFileName, FromTheAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h.example.org/pliki/raport.pdf", "raport.pdf"},
      {"https://h.example.org/a/Raport%202024%20%C5%BC.pdf?token=1.mp3#x",
       "Raport 2024 \xC5\xBC.pdf"},
      {"http://h.example.org/a%2F..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"http://h.example.org/%2e%2e", "plik"},
      {"http://h.example.org/%00%0Ax.bin", "x.bin"},
      {"http://h.example.org/get?name=x.zip", "get"},
      {"http://h.example.org/", "plik"},
      {"http://h.example.org", "plik"},
      {"http://h.example.org/katalog/", "plik"},
      {"http://h.example.org/100%", "100%"},
  };
  for (const auto& [address, name] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(AddressFileName(address).Name(), name);
  }
}

}  // namespace
