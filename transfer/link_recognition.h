#pragma once

#include <cstddef>
#include <string>

#include "transfer/file_title.h"

// What a text is to the program: a link of the service (its page, then its document, then the
// file) or the address of a file to fetch at once.
enum class TLinkKind { lkNone, lkAudio, lkFilm, lkDirect };

// What a recognised link yields for the resolve and download workers.
struct TLinkParts {
  TLinkKind Kind = TLinkKind::lkNone;
  // Empty for a direct address: it has no service behind it.
  std::string LinkBaseUrl;
  // What the link's kept ".part" is known by: the service's key, or a direct file's address.
  std::string LinkKey;
  // The page the link names, on the service's host: never a host the text only mentions. For a
  // direct address the file's own address, without its fragment.
  std::string PageUrl;

  bool Recognised() const { return Kind != TLinkKind::lkNone; }
  bool IsService() const { return Kind == TLinkKind::lkAudio || Kind == TLinkKind::lkFilm; }
  bool IsAudio() const { return Kind == TLinkKind::lkAudio; }
};

// No link of the service comes near this length; a longer text would cost a request line as long.
inline constexpr std::size_t MaxLinkBytes = 8192;

// Searches the text for the first link of the kinds "audio" or "film" on a host under the
// service's domain; a text without one that holds an http:// or https:// address with a host is
// a direct link to the first such address. A text longer than MaxLinkBytes is no link.
TLinkParts RecogniseLink(const std::string& text, const std::string& serviceDomain);

// The name a link's file is known by before its request: the service's from the link's title
// (audio until the file's address tells otherwise), a direct file's from its address.
TFileNameParts LinkFileName(const std::string& linkText, const TLinkParts& parts);
