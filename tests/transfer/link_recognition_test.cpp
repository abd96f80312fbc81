#include "transfer/link_recognition.h"

#include <gtest/gtest.h>

#include <utility>

#include "transfer/file_title.h"

namespace {

using enum TLinkKind;

struct TLinkCase {
  const char* Text;
  TLinkKind Kind;
  const char* LinkBaseUrl;
  const char* LinkKey;
  const char* Title;
  // The page asked for: the service's host and the link's own path, nothing else of the text.
  const char* PageUrl = "";
};

const TLinkCase Cases[] = {
    {"http://user1.example.com/audio/Xy12Ab/My_Song", lkAudio, "http://user1.example.com", "Xy12Ab",
     "My Song", "http://user1.example.com/audio/Xy12Ab/My_Song"},
    {"http://www.example.com/audio/Xy12Ab/Title", lkAudio, "http://www.example.com", "Xy12Ab",
     "Title", "http://www.example.com/audio/Xy12Ab/Title"},
    {"http://user1.example.com/film/Q1w2/Clip", lkFilm, "http://user1.example.com", "Q1w2", "Clip",
     "http://user1.example.com/film/Q1w2/Clip"},
    // Extra segments go into the key; the title is still the last segment.
    {"http://user1.example.com/audio/Xy12Ab/sub/My_Song", lkAudio, "http://user1.example.com",
     "Xy12Ab/sub", "My Song", "http://user1.example.com/audio/Xy12Ab/sub/My_Song"},
    // "\w" and the dots of the domain match any character, yet the base names the domain.
    {"http://user1.exampleXcom/audio/K1/T", lkAudio, "http://user1.example.com", "K1", "T",
     "http://user1.example.com/audio/K1/T"},
    {"http://user1.Example.com/audio/K1/T", lkAudio, "http://user1.example.com", "K1", "T",
     "http://user1.example.com/audio/K1/T"},
    {"http://user1.example\ncom/audio/K1/T", lkAudio, "http://user1.example.com", "K1", "T",
     "http://user1.example.com/audio/K1/T"},
    // The title ends where the page address ends: text around the link stays out of it.
    {"see http://user1.example.com/audio/Xy12Ab/My_Song", lkAudio, "http://user1.example.com",
     "Xy12Ab", "My Song", "http://user1.example.com/audio/Xy12Ab/My_Song"},
    {"http://user1.example.com/audio/Xy12Ab/My_Song?x=1", lkAudio, "http://user1.example.com",
     "Xy12Ab", "My Song", "http://user1.example.com/audio/Xy12Ab/My_Song"},
    {"http://user1.example.com/audio/Xy12Ab/song?utm_source=x/y", lkAudio,
     "http://user1.example.com", "Xy12Ab", "song", "http://user1.example.com/audio/Xy12Ab/song"},
    {"http://user1.example.com/audio/Xy12Ab/song#t=30", lkAudio, "http://user1.example.com",
     "Xy12Ab", "song", "http://user1.example.com/audio/Xy12Ab/song"},
    {"http://user1.example.com/audio/Xy12Ab/My_Song (z radia)", lkAudio, "http://user1.example.com",
     "Xy12Ab", "My Song", "http://user1.example.com/audio/Xy12Ab/My_Song"},
    {"http://user1.example.com/audio/Xy12Ab/My_Song/", lkAudio, "http://user1.example.com",
     "Xy12Ab", "", "http://user1.example.com/audio/Xy12Ab/My_Song/"},
    // The page is asked of the service's host, at the link's path only.
    {"http://user1.example.com/audio/Xy12Ab/My%20Song#top x", lkAudio, "http://user1.example.com",
     "Xy12Ab", "My%20Song", "http://user1.example.com/audio/Xy12Ab/My%20Song"},
    // The title comes from the text's own address, whose query only mentions the page.
    {"http://127.0.0.1:1/audio/X/y?u=http://user1.example.com/audio/K/T", lkAudio,
     "http://user1.example.com", "K", "y", "http://user1.example.com/audio/K/T"},
    {"http://a-b.c.example.com/audio/k.e-y/x", lkAudio, "http://a-b.c.example.com", "k.e-y", "x",
     "http://a-b.c.example.com/audio/k.e-y/x"},
    // No link of the service: an address of another host, or of a path that is no link, is a
    // direct one. A host that only ends like the domain is not under it.
    {"http://evilexample.com/audio/K/T", lkDirect, "", "http://evilexample.com/audio/K/T", "T",
     "http://evilexample.com/audio/K/T"},
    {"http://user1.evilexample.com/audio/K/T", lkDirect, "",
     "http://user1.evilexample.com/audio/K/T", "T", "http://user1.evilexample.com/audio/K/T"},
    {"http://example.com/audio/Xy12Ab/My_Song", lkDirect, "",
     "http://example.com/audio/Xy12Ab/My_Song", "My Song",
     "http://example.com/audio/Xy12Ab/My_Song"},
    {"HTTP://user1.example.com/audio/Xy12Ab/My_Song", lkDirect, "",
     "HTTP://user1.example.com/audio/Xy12Ab/My_Song", "My Song",
     "HTTP://user1.example.com/audio/Xy12Ab/My_Song"},
    // A link written with https:// is asked for over HTTPS.
    {"https://user1.example.com/audio/Xy12Ab/My_Song", lkAudio, "https://user1.example.com",
     "Xy12Ab", "My Song", "https://user1.example.com/audio/Xy12Ab/My_Song"},
    {"text https://user1.example.com/film/Q1w2/Klip?x=1", lkFilm, "https://user1.example.com",
     "Q1w2", "Klip", "https://user1.example.com/film/Q1w2/Klip"},
    {"httpss://user1.example.com/audio/Xy12Ab/My_Song", lkNone, "", "", "My Song"},
    {"ftp://user1.example.com/audio/Xy12Ab/My_Song", lkNone, "", "", "My Song"},
    {"http://User1.example.com/audio/Xy12Ab/My_Song", lkDirect, "",
     "http://User1.example.com/audio/Xy12Ab/My_Song", "My Song",
     "http://User1.example.com/audio/Xy12Ab/My_Song"},
    {"http://user1.example.com/Audio/Xy12Ab/My_Song", lkDirect, "",
     "http://user1.example.com/Audio/Xy12Ab/My_Song", "My Song",
     "http://user1.example.com/Audio/Xy12Ab/My_Song"},
    {"http://user1.example.com/audio/Xy12Ab", lkDirect, "", "http://user1.example.com/audio/Xy12Ab",
     "Xy12Ab", "http://user1.example.com/audio/Xy12Ab"},
    {"http://user1.example.com/audio/Xy12Ab/_x", lkDirect, "",
     "http://user1.example.com/audio/Xy12Ab/_x", "x", "http://user1.example.com/audio/Xy12Ab/_x"},
    {"http://user1.example.com:80/audio/Xy12Ab/T", lkDirect, "",
     "http://user1.example.com:80/audio/Xy12Ab/T", "T",
     "http://user1.example.com:80/audio/Xy12Ab/T"},
    // "\w" is ASCII only.
    {"http://user1.\xC3\xA9xample.com/audio/Xy12Ab/T", lkNone, "", "", "T"},
    // The kind grows past a segment that the key cannot start with, and then is no kind.
    {"http://user1.example.com/audio/_/K1/T", lkDirect, "", "http://user1.example.com/audio/_/K1/T",
     "T", "http://user1.example.com/audio/_/K1/T"},
    // A direct address ends at a blank or an angle bracket, without its fragment; its query stays
    // (it is the file's key), and a scheme without a host is no address.
    {" https://files.example.org/a/Raport%202024.pdf#page=2 ", lkDirect, "",
     "https://files.example.org/a/Raport%202024.pdf", "Raport%202024.pdf",
     "https://files.example.org/a/Raport%202024.pdf"},
    {"zobacz <http://h.example.org/x.zip?t=1> teraz", lkDirect, "",
     "http://h.example.org/x.zip?t=1", "x.zip", "http://h.example.org/x.zip?t=1"},
    {"http:// http://h.example.org/a", lkDirect, "", "http://h.example.org/a", "",
     "http://h.example.org/a"},
    {"http:///plik", lkNone, "", "", "plik"},
    {"Link", lkNone, "", "", "Link"},
    {"", lkNone, "", "", ""},
};

TEST(LinkRecognition, TableOfLinks) {
  for (const TLinkCase& c : Cases) {
    SCOPED_TRACE(c.Text);
    const TLinkParts parts = RecogniseLink(c.Text, "example.com");
    EXPECT_EQ(parts.Kind, c.Kind);
    EXPECT_EQ(parts.LinkBaseUrl, c.LinkBaseUrl);
    EXPECT_EQ(parts.LinkKey, c.LinkKey);
    EXPECT_EQ(parts.PageUrl, c.PageUrl);
    EXPECT_EQ(TitleFromLink(c.Text), c.Title);
  }
}

// A loopback simulator's address works as the domain, with no name resolution.
TEST(LinkRecognition, LoopbackDomainWithPort) {
  const TLinkParts parts = RecogniseLink("http://127.0.0.1:8080/audio/K9/Song", "0.0.1:8080");
  EXPECT_EQ(parts.Kind, lkAudio);
  EXPECT_EQ(parts.LinkBaseUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(parts.LinkKey, "K9");
  EXPECT_EQ(parts.PageUrl, "http://127.0.0.1:8080/audio/K9/Song");
}

// A link may fill MaxLinkBytes and no more, however well formed the rest of a longer text.
TEST(LinkRecognition, LongerThanALinkMayBeIsNone) {
  const std::string start = "http://user1.example.com/audio/Xy12Ab/";
  for (const std::size_t size : {MaxLinkBytes, MaxLinkBytes + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(
        RecogniseLink(start + std::string(size - start.size(), 'a'), "example.com").Recognised(),
        size <= MaxLinkBytes);
  }
}

TEST(LinkRecognition, TextOperations) {
  EXPECT_EQ(LastUrlSegment("a/b/c"), "c");
  EXPECT_EQ(LastUrlSegment("abc"), "abc");
  EXPECT_EQ(LastUrlSegment("a/"), "");
  EXPECT_EQ(LastUrlSegment(""), "");
  EXPECT_EQ(ReplaceChar("a_b__c", '_', ' '), "a b  c");
  EXPECT_EQ(ReplaceChar("", '_', ' '), "");
}

// A pasted link brings line breaks, tabs and blanks along; none of them reaches the file name.
TEST(FileTitle, TitleOfTheOutputFile) {
  struct Case {
    const char* LinkText;
    const char* LinkKey;
    const char* Title;
  };
  const Case cases[] = {
      {"http://h/audio/K/moja_piosenka", "K", "moja piosenka"},
      {"http://h/audio/K/Tytul\n", "K", "Tytul"},
      {"http://h/audio/K/Tytul\r\n", "K", "Tytul"},
      {"http://h/audio/K/a\tb\x7F_c  ", "K", "ab c"},
      {"http://h/audio/K/Tytul\r\n?x=1", "K", "Tytul"},
      {"http://h/audio/K/__x__", "K", "x"},
      {"http://h/audio/K/", "a/K2", "K2"},
      {"http://h/audio/K/\n", "K", "K"},
      {"http://h/audio/K/ ", " \t", "plik"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.LinkText);
    EXPECT_EQ(FileTitle(c.LinkText, c.LinkKey), c.Title);
  }
}

// A film keeps its address's extension; anything else, or nothing known, is audio.
TEST(FileTitle, ExtensionFromTheFileAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/pliki/a/film.mp4", ".mp4"},
      {"http://h/pliki/a/FILM.WebM?token=1.mp3", ".webm"},
      {"http://h/f.mkv#t=30", ".mkv"},
      {"http://h/v.m4v", ".m4v"},
      {"http://h/v.3gp", ".3gp"},
      {"http://h/v.avi", ".avi"},
      {"http://h/v.mov", ".mov"},
      {"http://h/v.flv", ".flv"},
      {"http://h/song.mp3", ".mp3"},
      {"http://h/song.ogg", ".mp3"},
      {"http://h/get?file=film.mp4", ".mp3"},
      {"http://h/film.mp4/", ".mp3"},
      {"http://h.mp4/plik", ".mp3"},
      {"http://h/film.", ".mp3"},
      {"", ".mp3"},
  };
  for (const auto& [address, extension] : cases) {
    EXPECT_EQ(FileExtension(address), extension) << address;
  }
  EXPECT_EQ(FileName("http://h/video/K/Klip_1", "K", ".webm"), "Klip 1.webm");
  EXPECT_EQ(NumberedName("Klip", 2, ".webm"), "Klip (2).webm");
}

}  // namespace
