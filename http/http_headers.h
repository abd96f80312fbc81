#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a caller reads of a response beyond its status and framing, which the client tells: the
// redirection's Location, the Content-Range and validator of a resumable body, its coding.

// The value of the first header line of this name (matched exactly, ASCII case ignored), or empty.
std::string FindHeader(const std::vector<std::string>& headers, std::string_view name);
// The value of the header named "Location", or empty.
std::string FindLocation(const std::vector<std::string>& headers);
// "bytes FIRST-LAST/TOTAL" (or "bytes */TOTAL", first then -1); false for anything else.
bool ParseContentRange(std::string_view value, std::int64_t& first, std::int64_t& total);
// What tells one version of the file from another, strongly enough for If-Range: a strong ETag,
// else the Last-Modified date; printable ASCII only, empty when the server gave neither.
std::string FindValidator(const std::vector<std::string>& headers);
// A weak ETag ("W/...") never goes into If-Range: the server would answer it with the whole file.
bool IsWeakValidator(std::string_view validator);
// The address resolved against the address it came from (RFC 3986, 5.2), without a fragment;
// an address without "://" is read as the client reads it, as "http://" followed by it. Empty
// stays empty.
std::string ResolveLocation(const std::string& requestUrl, const std::string& location);
// Whether a Content-Encoding value names any coding other than identity.
bool IsEncodedBody(std::string_view contentEncoding);
// A head (lines ending in CRLF) fit to be shown: the values of Cookie, Set-Cookie,
// Authorization and Proxy-Authorization become "***".
std::string MaskedHead(std::string_view head);

inline bool IsSuccessCode(int code) { return code >= 200 && code <= 299; }
inline bool IsRedirectCode(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}
