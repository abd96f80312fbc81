#pragma once

#include <string>
#include <vector>

// Reads the client's header lines while its body is still arriving.

// True when the first line is a status line, i.e. the server answered at all.
bool StatusLineArrived(const std::vector<std::string>& headers);
// The status code of the first line, 0 without one.
int StatusCodeOf(const std::vector<std::string>& headers);
// A "Transfer-Encoding" line naming "chunked".
bool IsChunked(const std::vector<std::string>& headers);
// The value of the header named "Location" (name matched exactly, ASCII case ignored), or empty.
std::string FindLocation(const std::vector<std::string>& headers);
// The redirection address resolved against the request's address; empty stays empty.
std::string ResolveLocation(const std::string& requestUrl, const std::string& location);

inline bool IsSuccessCode(int code) { return code >= 200 && code <= 299; }
inline bool IsRedirectCode(int code) { return code == 301 || code == 302; }
