/*
 * Turns a method, split address, cookie line and user agent into the request head as a list of
 * lines, then joins them with CRLF into the bytes to send. Every caller-supplied text except the
 * Basic credentials passes through WithoutLineBreaks, so no value can add or cut a header line.
 * The credentials are Base64-encoded, so they cannot carry a line break either. The empty last
 * line becomes the blank line that ends the head once JoinRequestLines appends CRLF to each line.
 */
#include "http/http_request.h"

#include "http/ascii_text.h"
#include "http/http_headers.h"

namespace {

// No input may end a header line early or start a new one.
std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each whole group of three bytes becomes four characters of six bits each; the loop stops when
  // fewer than three bytes remain, e.g. 7 bytes give two groups and one byte left over.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += table[v & 63];
  }
  // One leftover byte yields two characters plus "==", two leftover bytes three characters plus
  // "=", so the output length is always a multiple of four; no leftover adds nothing, and an empty
  // input gives an empty string.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::vector<std::string> BuildRequestLines(std::string_view method, const TUrlParts& url,
                                           std::string_view cookieLine, std::string_view userAgent,
                                           std::int64_t rangeFrom, std::string_view ifRange,
                                           std::int64_t rangeTo) {
  std::vector<std::string> lines;
  lines.push_back(WithoutLineBreaks(ascii_text::ToUpper(method) + " " + url.Target + " HTTP/" +
                                    std::string(HttpVersion)));
  // A host with a colon (an IPv6 literal) is bracketed so the appended port cannot run into it.
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  // The port is written only when it differs from the scheme's default: 443 for https, 80 for
  // anything else, so http on 8080 gives host:8080.
  if (url.Port != (url.Scheme == "https" ? "443" : "80")) host += ":" + url.Port;
  lines.push_back("Host: " + WithoutLineBreaks(host));
  if (!url.User.empty())
    lines.push_back("Authorization: Basic " + Base64(url.User + ":" + url.Password));
  lines.push_back("Connection: close");
  lines.push_back("Accept-Encoding: identity");
  if (!cookieLine.empty()) lines.push_back("Cookie: " + WithoutLineBreaks(cookieLine));
  if (rangeFrom >= 0) {
    // A rangeTo below rangeFrom (the default -1) leaves the range open-ended: from 100 with -1
    // gives bytes=100-, with 199 gives bytes=100-199.
    const std::string last = rangeTo >= rangeFrom ? std::to_string(rangeTo) : std::string();
    lines.push_back("Range: bytes=" + std::to_string(rangeFrom) + "-" + last);
    // A weak validator is left out, so the range request then goes without a condition.
    if (!ifRange.empty() && !IsWeakValidator(ifRange))
      lines.push_back("If-Range: " + WithoutLineBreaks(ifRange));
  }
  lines.push_back("User-Agent: " + WithoutLineBreaks(userAgent));
  lines.emplace_back();
  return lines;
}

std::string JoinRequestLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}
