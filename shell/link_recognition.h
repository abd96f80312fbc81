#pragma once

#include <string>

// What a recognised link yields for the resolve and download workers.
struct TLinkParts {
  bool Recognised = false;
  bool IsAudio = false;
  std::string LinkBaseUrl;
  std::string LinkKey;
};

// Searches the text for the first link of the kinds "audio" or "film" on the service's domain.
TLinkParts RecogniseLink(const std::string& text, const std::string& serviceDomain);

// The part after the last "/"; the whole text when it has none.
std::string LastUrlSegment(const std::string& text);

std::string ReplaceChar(const std::string& text, char from, char to);

// The output file's title: the last segment of the whole link text with underscores as spaces.
std::string TitleFromLink(const std::string& linkText);
