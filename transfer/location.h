#pragma once

#include <string>
#include <vector>

// Addresses that a response hands on: a redirection's Location, a file address without a host.

// The value of the header named "Location" (name matched exactly, ASCII case ignored), or empty.
std::string FindLocation(const std::vector<std::string>& headers);
// The address resolved against the address it came from; empty stays empty.
std::string ResolveLocation(const std::string& requestUrl, const std::string& location);

inline bool IsSuccessCode(int code) { return code >= 200 && code <= 299; }
inline bool IsRedirectCode(int code) { return code == 301 || code == 302; }
