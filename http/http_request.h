#pragma once

// The bytes of a request, built apart from the socket that sends them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/url_parts.h"

std::string Base64(std::string_view bytes);

// The protocol version every request names; each asks the server to close after its answer.
inline constexpr std::string_view HttpVersion = "1.1";

// The request's lines, without line ends, in their fixed order; the last one is empty. A
// rangeFrom of 0 or more asks for the body from that byte on, and only then does a non-empty
// ifRange go with it (the validator the range must still match). A rangeTo of rangeFrom or more
// ends the range at that byte (inclusive).
std::vector<std::string> BuildRequestLines(std::string_view method, const TUrlParts& url,
                                           std::string_view cookieLine, std::string_view userAgent,
                                           std::int64_t rangeFrom = -1,
                                           std::string_view ifRange = {},
                                           std::int64_t rangeTo = -1);
std::string JoinRequestLines(const std::vector<std::string>& lines);
