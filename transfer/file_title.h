#pragma once

#include <string>

// How a download is named: a service's file by the link the user gave, never by the server; a
// direct file by its address, and by the name its server gives once the answer comes.

// The part after the last "/"; the whole text when it has none.
std::string LastUrlSegment(const std::string& text);

std::string ReplaceChar(const std::string& text, char from, char to);

// The title from the last segment of the page address in the link text, which ends where a
// query, a fragment or a blank begins: underscores become blanks, control characters (a pasted
// line break, a tab) are dropped and blanks at the ends trimmed.
std::string TitleFromLink(const std::string& linkText);

// What a file is saved as when nothing better is known: audio, the service's usual file.
inline constexpr char AudioExtension[] = ".mp3";

// The saved file's extension, with its dot: a film's own when the last path segment of the
// file's address ends in a known video one (".mp4", ".webm", ...; in lower case), else ".mp3".
std::string FileExtension(const std::string& fileAddress);

// The output file's title: the link's title, else the key's last segment, else "plik"; cut at a
// character so that every name made from it with the extension (with ".part", the identity's, a
// " (N)") fits.
std::string FileTitle(const std::string& linkText, const std::string& linkKey,
                      const std::string& extension = AudioExtension);
// The output file's first name: the title and the extension.
std::string FileName(const std::string& linkText, const std::string& linkKey,
                     const std::string& extension = AudioExtension);

// The highest number a name taken by another file may be given.
inline constexpr int MaxNameNumber = 999;
// The n-th name for a title: "<title>.mp3" for 1, "<title> (n).mp3" after it (or the extension
// given).
std::string NumberedName(const std::string& title, int number,
                         const std::string& extension = AudioExtension);

// A file's name as a title and its own extension (with its dot; may be empty).
struct TFileNameParts {
  std::string Title;
  std::string Extension;

  std::string Name() const { return Title + Extension; }
  friend bool operator==(const TFileNameParts&, const TFileNameParts&) = default;
};

// A name that an address or a server gives, made safe for the download folder: only what follows
// its last slash or backslash, no control character, no dot or blank at its start, an extension of
// at most MaxExtensionBytes kept whole and the title cut to fit (see FileTitle); a name left empty
// is "plik".
inline constexpr std::size_t MaxExtensionBytes = 16;
TFileNameParts SafeFileName(const std::string& name);

// A direct file's name before its request: the last segment of its address's path,
// percent-decoded and made safe.
TFileNameParts AddressFileName(const std::string& address);
