#pragma once

#include <cstddef>
#include <string>

#include "transfer/file_title.h"

// What a recognised link yields for the resolve and download workers.
struct TLinkParts {
  bool Recognised = false;
  bool IsAudio = false;
  std::string LinkBaseUrl;
  std::string LinkKey;
  // The page the link names, on the service's host: never a host the text only mentions.
  std::string PageUrl;
};

// No link of the service comes near this length; a longer text would cost a request line as long.
inline constexpr std::size_t MaxLinkBytes = 8192;

// Searches the text for the first link of the kinds "audio" or "film" on a host under the
// service's domain. A text longer than MaxLinkBytes is no link.
TLinkParts RecogniseLink(const std::string& text, const std::string& serviceDomain);
