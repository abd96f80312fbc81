/*
 * Reads what a client needs from a response's header lines and turns a redirect's Location into a
 * full address. FindHeader and its wrappers search the stored lines by exact name.
 * ParseContentRange and FindValidator serve resuming a body. ResolveLocation splits both addresses
 * with SplitReference, merges them by RFC 3986 rules and normalizes paths with RemoveDotSegments.
 * MaskedHead prepares a head for display with credentials hidden.
 */
#include "http/http_headers.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "http/ascii_text.h"

namespace {

using ascii_text::EqualNoCase;
using ascii_text::IsSchemeName;
using ascii_text::StartsNoCase;
using ascii_text::Trim;

// The value of the first header line whose name is exactly this one, without case.
bool HeaderValue(const std::vector<std::string>& headers, std::string_view name,
                 std::string_view& value) {
  // Index 0 is skipped: the response reader stores the status line there.
  for (std::size_t i = 1; i < headers.size(); ++i) {
    const std::string_view line = headers[i];
    // The character right after the name must be the colon, so "etag" matches neither "etags:" nor
    // "etag :".
    if (line.size() > name.size() && line[name.size()] == ':' && StartsNoCase(line, name)) {
      value = Trim(line.substr(name.size() + 1));
      return true;
    }
  }
  return false;
}

// An address reference split as RFC 3986, appendix B does, its fragment dropped; an absent part
// is not an empty one.
struct TReference {
  std::optional<std::string> Scheme;
  std::optional<std::string> Authority;
  std::string Path;
  std::optional<std::string> Query;
};

TReference SplitReference(std::string_view text) {
  TReference ref;
  // The fragment is cut first, so a '?' or ':' inside it is never read as a query or scheme.
  text = text.substr(0, text.find('#'));
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    ref.Query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  // A colon ends a scheme only when a scheme name without a slash precedes it; "a/b:c" stays a
  // relative path.
  if (const auto colon = text.find(':');
      colon != std::string_view::npos && IsSchemeName(text.substr(0, colon)) &&
      text.substr(0, colon).find('/') == std::string_view::npos) {
    ref.Scheme = ascii_text::ToLower(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    ref.Authority = std::string(text.substr(0, slash));
    // Example: "//h:8/p/q" gives authority "h:8" and path "/p/q"; "//h" gives authority "h" and an
    // empty path.
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  ref.Path = std::string(text);
  return ref;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  const auto dropLastSegment = [&output] {
    const auto slash = output.rfind('/');
    // Drops the last segment with its slash: "/a/b" becomes "/a". With no slash left, the whole
    // output is cleared.
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  // Example: "/a/b/../c" writes "/a" and "/b". Then "/../c" becomes "/c" and drops "/b", and "/c"
  // is written, giving "/a/c".
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.substr(0, 4) == "/../") {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Copies one segment, its leading slash included, up to the next slash.
      const auto next = input.find('/', 1);
      output += input.substr(0, next);
      input = next == std::string_view::npos ? std::string_view() : input.substr(next);
    }
  }
  return output;
}

}  // namespace

std::string FindHeader(const std::vector<std::string>& headers, std::string_view name) {
  std::string_view value;
  return HeaderValue(headers, name, value) ? std::string(value) : std::string();
}

std::string FindLocation(const std::vector<std::string>& headers) {
  return FindHeader(headers, "location");
}

bool ParseContentRange(std::string_view value, std::int64_t& first, std::int64_t& total) {
  const auto number = [](std::string_view text, std::int64_t& out) {
    // At most 18 digits, so out * 10 + digit never leaves the int64 range.
    if (text.empty() || text.size() > 18) return false;
    out = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  if (!StartsNoCase(value, "bytes ")) return false;
  value = Trim(value.substr(6));
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || !number(value.substr(slash + 1), total)) return false;
  const std::string_view span = value.substr(0, slash);
  if (span == "*") {
    first = -1;
    return true;
  }
  const std::size_t dash = span.find('-');
  std::int64_t last = 0;
  // Example: "bytes 0-499/1000" gives first 0 and total 1000. "bytes 500-1000/1000" fails, because
  // last must stay below total.
  return dash != std::string_view::npos && number(span.substr(0, dash), first) &&
         number(span.substr(dash + 1), last) && first <= last && last < total;
}

std::string FindValidator(const std::vector<std::string>& headers) {
  std::string value = FindHeader(headers, "etag");
  // A weak or absent ETag falls back to Last-Modified, which is empty when that header is missing
  // too.
  if (value.empty() || IsWeakValidator(value)) value = FindHeader(headers, "last-modified");
  // Only printable ASCII survives, and at most 200 bytes, so the value can go into a request
  // header line.
  std::erase_if(value, [](char c) { return c < 0x20 || c > 0x7E; });
  if (value.size() > 200) value.resize(200);
  return value;
}

bool IsWeakValidator(std::string_view validator) { return validator.starts_with("W/"); }

std::string ResolveLocation(const std::string& requestUrl, const std::string& location) {
  if (location.empty()) return {};
  // An address without "://" is split as an http address, the same way SplitUrl reads it.
  const TReference base = SplitReference(
      requestUrl.find("://") == std::string::npos ? "http://" + requestUrl : requestUrl);
  const TReference ref = SplitReference(location);

  // RFC 3986, 5.2.2, strict.
  TReference target;
  if (ref.Scheme) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
  } else {
    if (ref.Authority) {
      target.Authority = ref.Authority;
      target.Path = RemoveDotSegments(ref.Path);
      target.Query = ref.Query;
    } else {
      if (ref.Path.empty()) {
        target.Path = base.Path;
        target.Query = ref.Query ? ref.Query : base.Query;
      } else {
        if (ref.Path.front() == '/') {
          target.Path = RemoveDotSegments(ref.Path);
        } else if (base.Authority && base.Path.empty()) {
          target.Path = RemoveDotSegments("/" + ref.Path);
        } else {
          const auto slash = base.Path.rfind('/');
          // Merging example: base /dir/page with "img.png" gives /dir/img.png. A base path without
          // a slash contributes nothing.
          const std::string directory =
              slash == std::string::npos ? std::string() : base.Path.substr(0, slash + 1);
          target.Path = RemoveDotSegments(directory + ref.Path);
        }
        target.Query = ref.Query;
      }
      target.Authority = base.Authority;
    }
    target.Scheme = base.Scheme;
  }
  // RFC 3986, 5.3, without the fragment: it never goes to a server.
  std::string out;
  if (target.Scheme) out += *target.Scheme + ":";
  if (target.Authority) out += "//" + *target.Authority;
  out += target.Path;
  if (target.Query) out += "?" + *target.Query;
  return out;
}

bool IsEncodedBody(std::string_view contentEncoding) {
  while (!contentEncoding.empty()) {
    const auto comma = contentEncoding.find(',');
    const std::string_view coding = Trim(contentEncoding.substr(0, comma));
    // Example: "identity, gzip" returns true at gzip; "identity", or only commas and spaces,
    // returns false.
    if (!coding.empty() && !EqualNoCase(coding, "identity")) return true;
    contentEncoding =
        comma == std::string_view::npos ? std::string_view() : contentEncoding.substr(comma + 1);
  }
  return false;
}

std::string MaskedHead(std::string_view head) {
  static constexpr std::string_view secrets[] = {"Cookie", "Set-Cookie", "Authorization",
                                                 "Proxy-Authorization"};
  std::string shown;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    const std::size_t colon = line.find(':');
    const std::string_view name = Trim(line.substr(0, colon));
    const bool secret = colon != std::string_view::npos &&
                        std::any_of(std::begin(secrets), std::end(secrets),
                                    [name](std::string_view s) { return EqualNoCase(name, s); });
    // A secret line keeps its name and colon followed by " ***". Its value, including a trailing
    // CR, is dropped, so the next line puts the CR back and CRLF endings survive.
    shown += secret ? std::string(line.substr(0, colon + 1)) + " ***" : std::string(line);
    if (secret && line.back() == '\r') shown += '\r';
    // A newline follows the last line only if the input had one there.
    if (end != std::string_view::npos) shown += '\n';
  }
  return shown;
}
