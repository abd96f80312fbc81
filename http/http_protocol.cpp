/*
 * Builds HTTP requests from an address and reads the response as it arrives. SplitUrl turns an
 * address into TUrlParts, which BuildRequestLines and JoinRequestLines turn into a request head.
 * THttpResponseReader is a state machine fed through Feed, or through DirectBuffer and FeedDirect.
 * It moves from status line to headers to body to done. Head lines go into the caller's headers
 * vector. Body bytes go into the caller's document, or, when a sink accepts the body, to that sink
 * in BlockSize blocks. Finish, Refuse and Stop all end in the done phase, after which Feed only
 * counts extra bytes.
 */
#include "http/http_protocol.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "http/ascii_text.h"
#include "http/http_headers.h"

namespace {

using ascii_text::EqualNoCase;
using ascii_text::IsSchemeName;
using ascii_text::StartsNoCase;
using ascii_text::ToLower;
using ascii_text::Trim;
using ascii_text::TrimRight;

// Covers space, control bytes, DEL and every non-ASCII byte: the bytes EncodeUnsafeBytes escapes
// and HostIsSafe refuses.
bool IsUnsafeByte(unsigned char c) { return c <= 0x20 || c == 0x7F || c >= 0x80; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only '%' followed by two hex digits is decoded, e.g. "%2F" gives byte 2 * 16 + 15 = 47; any
    // other '%' stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A signed decimal that fits 64 bits, nothing else.
bool ParseDecimal(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // result * 10 + digit stays within int64 only while result is at most (max - digit) / 10, so
    // one digit too many fails instead of wrapping.
    if (result > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return false;
    result = result * 10 + (c - '0');
  }
  // The magnitude never exceeds the int64 maximum, so negating it cannot overflow.
  value = negative ? -result : result;
  return true;
}

enum class THexRead { hrValue, hrNotHex, hrTooLarge };

// A chunk size: hexadecimal digits, leading zeros allowed, up to 2^63 - 1.
THexRead ParseHex(std::string_view text, std::int64_t& value) {
  if (text.empty()) return THexRead::hrNotHex;
  std::int64_t result = 0;
  bool tooLarge = false;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return THexRead::hrNotHex;
    // Once too large, the loop still scans the rest, so a later non-hex character gives hrNotHex
    // rather than hrTooLarge. "8000000000000000" (16 digits) is too large.
    if (result > (std::numeric_limits<std::int64_t>::max() - digit) / 16) tooLarge = true;
    if (!tooLarge) result = result * 16 + digit;
  }
  if (tooLarge) return THexRead::hrTooLarge;
  value = result;
  return THexRead::hrValue;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No input may end a header line early or start a new one.
std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // NUL is dropped along with CR and LF.
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

// A colon alone marks an IPv6 literal; otherwise only digits and dots make an address.
bool IsIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265, 5.1.3; both sides in lower case.
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // Example: host a.b.test matches domain b.test because a dot precedes the suffix; an address
  // matches only itself.
  if (IsIpAddress(host) || host.size() <= domain.size()) return false;
  return host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool HostIsSafe(std::string_view host) {
  return std::none_of(host.begin(), host.end(),
                      [](char c) { return IsUnsafeByte(static_cast<unsigned char>(c)); });
}

bool PortIsValid(std::string_view port) {
  // Digits only, one to five of them; the numeric value is not checked.
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string EncodeUnsafeBytes(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: a space (0x20) becomes "%20".
    if (IsUnsafeByte(byte)) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes forms a 24-bit value whose four 6-bit parts index the table.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += table[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=", none gives
  // no padding.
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

namespace {

// The scheme that begins rest, which then keeps what follows it; "http" when none is named.
std::string TakeScheme(std::string_view& rest) {
  const auto colon = rest.find(':');
  // With no colon, or no scheme name before it, the whole text is host and target.
  if (colon == std::string_view::npos || !IsSchemeName(rest.substr(0, colon))) return "http";
  const std::string_view after = rest.substr(colon + 1);
  if (after.substr(0, 2) == "//") {
    const std::string scheme = ToLower(rest.substr(0, colon));
    rest = after.substr(2);
    return scheme;
  }
  // "host:8080/..." names a port; anything else after a name and a colon is a scheme.
  const std::string_view port = after.substr(0, after.find_first_of("/?"));
  // Example: "localhost:8080/x" and "host:" keep rest whole and get "http"; "mailto:x" gives
  // scheme "mailto" and rest "x".
  if (port.empty() || AllDigits(port)) return "http";
  const std::string scheme = ToLower(rest.substr(0, colon));
  rest = after;
  return scheme;
}

}  // namespace

TUrlParts SplitUrl(std::string_view url) {
  TUrlParts parts;
  // The fragment is removed first, so it never reaches the request target.
  std::string_view rest = url.substr(0, url.find('#'));
  parts.Scheme = TakeScheme(rest);

  const auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string target = "/";
  if (authorityEnd != std::string_view::npos) {
    const std::string_view after = rest.substr(authorityEnd);
    // A target beginning with '?' gets a slash: "h?q" gives "/?q". No path at all gives "/".
    target = after.front() == '/' ? std::string(after) : "/" + std::string(after);
  }
  parts.Target = EncodeUnsafeBytes(target);

  // The last '@' ends the user info, so an '@' inside it stays in the user or password. Both are
  // percent-decoded, and user info without ':' leaves Password empty.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    parts.HasUserInfo = true;
    const auto colon = userInfo.find(':');
    parts.User = PercentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.Password = PercentDecode(userInfo.substr(colon + 1));
  }

  bool wellFormed = true;
  std::string_view portText;
  // A bracketed host keeps what lies between the brackets. Anything after ']' other than ":port"
  // marks the address malformed.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      parts.Host = std::string(authority.substr(1));
      wellFormed = false;
    } else {
      parts.Host = std::string(authority.substr(1, close - 1));
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after.front() == ':')
        portText = after.substr(1);
      else if (!after.empty())
        wellFormed = false;
    }
  } else {
    const auto colon = authority.find(':');
    parts.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  // An empty port text, as in "h:", falls back to 443 for https and 80 otherwise.
  parts.Port = !portText.empty() ? std::string(portText) : (parts.Scheme == "https" ? "443" : "80");
  // An address without a host never means this machine.
  parts.HostValid =
      wellFormed && !parts.Host.empty() && HostIsSafe(parts.Host) && PortIsValid(parts.Port);
  return parts;
}

void TCookieJar::TakeFrom(const std::vector<std::string>& headerLines, std::string_view host) {
  const std::string requestHost = ToLower(host);
  for (const std::string& line : headerLines) {
    if (!StartsNoCase(line, "set-cookie:")) continue;
    std::string_view text = std::string_view(line).substr(line.find(':') + 1);
    const auto semicolon = text.find(';');
    const std::string_view pair = Trim(text.substr(0, semicolon));
    std::string_view attributes =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);

    std::string name, value;
    if (const auto eq = pair.find('='); eq != std::string_view::npos) {
      name = Trim(pair.substr(0, eq));
      value = Trim(pair.substr(eq + 1));
    } else {
      // Without '=', the pair serves as both name and value.
      name = value = pair;
    }

    std::string domain;
    while (!attributes.empty()) {
      const auto next = attributes.find(';');
      const std::string_view attribute = Trim(attributes.substr(0, next));
      attributes =
          next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
      const auto eq = attribute.find('=');
      if (eq == std::string_view::npos || !EqualNoCase(Trim(attribute.substr(0, eq)), "domain"))
        continue;
      std::string_view named = Trim(attribute.substr(eq + 1));
      // A leading dot is dropped, and a later Domain attribute overrides an earlier one.
      if (!named.empty() && named.front() == '.') named.remove_prefix(1);
      if (!named.empty()) domain = ToLower(named);
    }

    TCookie cookie{name, value, requestHost, true};
    if (!domain.empty()) {
      // A domain that does not cover the host that names it is refused whole.
      if (!DomainMatches(requestHost, domain)) continue;
      cookie.Domain = domain;
      cookie.HostOnly = false;
    }

    const auto held = std::find_if(Items_.begin(), Items_.end(), [&](const TCookie& item) {
      return EqualNoCase(item.Name, name);
    });
    // An empty value deletes the held cookie of that name and stores nothing.
    if (value.empty()) {
      if (held != Items_.end()) Items_.erase(held);
    } else if (held != Items_.end()) {
      *held = std::move(cookie);
    } else {
      Items_.push_back(std::move(cookie));
    }
  }
}

std::string TCookieJar::CookieLineFor(std::string_view host) const {
  const std::string requestHost = ToLower(host);
  std::string line;
  for (const TCookie& item : Items_) {
    const bool goes =
        item.HostOnly ? requestHost == item.Domain : DomainMatches(requestHost, item.Domain);
    if (!goes) continue;
    if (!line.empty()) line += "; ";
    line += item.Name + "=" + item.Value;
  }
  return line;
}

std::vector<std::string> TCookieJar::Texts() const {
  std::vector<std::string> texts;
  for (const TCookie& item : Items_) texts.push_back(item.Name + "=" + item.Value);
  return texts;
}

std::vector<std::string> BuildRequestLines(std::string_view method, const TUrlParts& url,
                                           std::string_view cookieLine, std::string_view userAgent,
                                           std::int64_t rangeFrom, std::string_view ifRange,
                                           std::int64_t rangeTo) {
  std::vector<std::string> lines;
  lines.push_back(WithoutLineBreaks(ascii_text::ToUpper(method) + " " + url.Target + " HTTP/" +
                                    std::string(HttpVersion)));
  // A host containing ':' is written in brackets, so its colons are not read as the port
  // separator.
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  // The scheme's default port is left out of the Host line.
  if (url.Port != (url.Scheme == "https" ? "443" : "80")) host += ":" + url.Port;
  lines.push_back("Host: " + WithoutLineBreaks(host));
  // Credentials from the address go as Basic authorization, user and password joined by ':'.
  if (!url.User.empty())
    lines.push_back("Authorization: Basic " + Base64(url.User + ":" + url.Password));
  lines.push_back("Connection: close");
  lines.push_back("Accept-Encoding: identity");
  if (!cookieLine.empty()) lines.push_back("Cookie: " + WithoutLineBreaks(cookieLine));
  if (rangeFrom >= 0) {
    // A rangeTo below rangeFrom, such as -1, leaves the range open: rangeFrom 100 gives
    // "bytes=100-".
    const std::string last = rangeTo >= rangeFrom ? std::to_string(rangeTo) : std::string();
    lines.push_back("Range: bytes=" + std::to_string(rangeFrom) + "-" + last);
    // If-Range goes only with a Range, and only for a strong validator.
    if (!ifRange.empty() && !IsWeakValidator(ifRange))
      lines.push_back("If-Range: " + WithoutLineBreaks(ifRange));
  }
  lines.push_back("User-Agent: " + WithoutLineBreaks(userAgent));
  // This empty last line becomes the blank line that ends the head once JoinRequestLines adds CRLF
  // to every line.
  lines.emplace_back();
  return lines;
}

std::string JoinRequestLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The reader keeps references to headers, document and downloadSize, so they must outlive it.
THttpResponseReader::THttpResponseReader(bool headRequest, std::vector<std::string>& headers,
                                         TMemoryStream& document,
                                         std::atomic<std::int64_t>& downloadSize)
    : Head_(headRequest), Headers_(headers), Document_(document), DownloadSize_(downloadSize) {}

THttpResponseReader::~THttpResponseReader() = default;

std::size_t THttpResponseReader::WantBytes() const {
  // Inside a sized unit, the reader takes no more than the unit has left and no more than fits
  // before the block is full. With 3 bytes left in a chunk and room for 10, it wants 3.
  if (Phase_ == rpBody && (Body_ == bsLength || Body_ == bsChunkData)) {
    const std::size_t toBlockEnd = BlockSize - Pending_;
    return static_cast<std::size_t>(
        std::min<std::int64_t>(UnitRemaining_, static_cast<std::int64_t>(toBlockEnd)));
  }
  return BlockSize;
}

void THttpResponseReader::Feed(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    if (Phase_ == rpDone) {
      // Once the answer has ended, the remaining bytes are only counted, not parsed.
      Extra_ += size - i;
      return;
    }
    // A CR ended the previous line, so an LF right after it, even one arriving in a later call,
    // belongs to the same line end. A lone CR still ends a line.
    if (SkipLf_) {
      SkipLf_ = false;
      if (data[i] == '\n') {
        // That LF counts toward the head size, as the CR did.
        if (Phase_ != rpBody) ++HeadBytes_;
        ++i;
        continue;
      }
    }
    // Sized body bytes bypass line parsing. FeedUnit returns how many it used, and the rest, such
    // as the CRLF after a chunk and the next size line, goes round the loop again.
    if (Phase_ == rpBody && (Body_ == bsLength || Body_ == bsChunkData)) {
      i += FeedUnit(data + i, size - i);
      continue;
    }
    if (Phase_ == rpBody && Body_ == bsUntilClose) {
      TakeUntilClose(data + i, size - i);
      i = size;
      continue;
    }
    const char* begin = data + i;
    const char* end =
        std::find_if(begin, data + size, [](char c) { return c == '\r' || c == '\n'; });
    // A line whose end has not come yet stays in Line_ and grows across calls.
    Line_.append(begin, end);
    const bool lineEnded = end != data + size;
    // Line ends count too: endless empty lines end the head like any other bytes.
    if (Phase_ != rpBody) HeadBytes_ += static_cast<std::size_t>(end - begin) + (lineEnded ? 1 : 0);
    // Chunk lines in the body are bound by MaxLineBytes too; the head limit counts only bytes
    // before the body.
    if (Line_.size() > MaxLineBytes || HeadBytes_ > MaxHeadBytes) {
      Refuse(Phase_ == rpBody ? maChunkLineTooLong : maHeadTooLong);
      return;
    }
    if (!lineEnded) return;
    // Remembers a CR so that a following LF is skipped.
    SkipLf_ = *end == '\r';
    i = static_cast<std::size_t>(end - data) + 1;
    const std::string line = std::move(Line_);
    // Clearing after the move leaves Line_ in a known empty state for the next line.
    Line_.clear();
    TakeLine(line);
  }
}

void THttpResponseReader::TakeLine(std::string_view line) {
  switch (Phase_) {
    case rpStatus:
      if (line.empty()) return;
      // Before any status line, a line not starting with "HTTP/" means the answer has no head.
      // Everything, this line included, becomes body read until the connection closes, with result
      // code 0.
      if (!StatusSeen_ && !StartsNoCase(line, "HTTP/")) {
        ResultCode_ = 0;
        ReachedBody_ = true;
        Framing_ = bfUntilClose;
        Phase_ = rpBody;
        Body_ = bsUntilClose;
        OfferBody();
        TakeUntilClose(line.data(), line.size());
        // The line splitter consumed this line's ending, so a CRLF is put back in its place.
        TakeUntilClose("\r\n", 2);
        return;
      }
      StatusLine(line);
      return;
    case rpHeaders:
      HeaderLine(line);
      return;
    case rpBody:
      // A size line starts a chunk. In bsChunkEnd, the line is the end of the chunk's data, and
      // its content is not checked before the next size line.
      if (Body_ == bsChunkSize)
        ChunkSizeLine(line);
      else if (Body_ == bsChunkEnd)
        Body_ = bsChunkSize;
      return;
    case rpDone:
      return;
  }
}

void THttpResponseReader::StatusLine(std::string_view line) {
  std::string_view word;
  if (const auto space = line.find(' '); space != std::string_view::npos) {
    // The code is the second word, after any run of spaces: "HTTP/1.1  200 OK" gives "200".
    word = line.substr(space + 1);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    word = word.substr(0, word.find(' '));
  }
  std::int64_t code = 0;
  // At most nine digits, so the value fits an int; anything else leaves code 0.
  const bool digitsOnly =
      !word.empty() && word.size() <= 9 &&
      std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digitsOnly) ParseDecimal(word, code);
  // The reader moves to headers even for an interim answer. 101 counts as final, while other 1xx
  // answers are dropped with their headers.
  Phase_ = rpHeaders;
  // An interim answer leaves no trace: the reader waits for the final status line as before.
  if (code >= 100 && code <= 199 && code != 101) {
    Interim_ = true;
    return;
  }
  StatusSeen_ = true;
  Headers_.emplace_back(line);
  ResultCode_ = static_cast<int>(code);
}

void THttpResponseReader::HeaderLine(std::string_view line) {
  if (Interim_) {
    // The interim answer's blank line sends the reader back to wait for another status line.
    if (line.empty()) {
      Interim_ = false;
      Phase_ = rpStatus;
    }
    return;
  }
  if (line.empty()) {
    FlushPendingHeader();
    // An empty entry in the headers vector marks the end of the head.
    Headers_.emplace_back();
    BeginBody();
    return;
  }
  const char first = line.front();
  // A line starting with space, tab, '"', ':' or '=' continues the held header: its tabs become
  // spaces, and it is trimmed and joined after one space. With no header held, it starts a new
  // one.
  const bool continuation =
      first == ' ' || first == '\t' || first == '"' || first == ':' || first == '=';
  if (continuation && HasPending_) {
    std::string joined(line);
    std::replace(joined.begin(), joined.end(), '\t', ' ');
    PendingHeader_ += ' ';
    PendingHeader_ += Trim(joined);
    return;
  }
  FlushPendingHeader();
  PendingHeader_ = line;
  // The header is held rather than stored at once, so continuation lines can be joined before its
  // value is read.
  HasPending_ = true;
}

void THttpResponseReader::FlushPendingHeader() {
  if (!HasPending_) return;
  HasPending_ = false;
  // Trailing whitespace is trimmed before the line is stored and its value read.
  const std::string line(TrimRight(PendingHeader_));
  PendingHeader_.clear();
  Headers_.push_back(line);
  const std::string_view value = Trim(std::string_view(line).substr(line.find(':') + 1));
  if (StartsNoCase(line, "CONTENT-LENGTH:")) {
    TakeLength(value);
  } else if (StartsNoCase(line, "TRANSFER-ENCODING:")) {
    // "CHUNKED" anywhere in the value, in any case, turns on chunked framing.
    if (ascii_text::ToUpper(value).find("CHUNKED") != std::string::npos) Chunked_ = true;
  } else if (StartsNoCase(line, "CONTENT-ENCODING:")) {
    // Repeated lines make one list, as the protocol combines them.
    if (!ContentEncoding_.empty() && !value.empty()) ContentEncoding_ += ", ";
    ContentEncoding_ += value;
  }
}

// RFC 9110, 8.6: repeated equal values (lines or a list) are one length; differing ones are an
// error. A value that is no number at all is not taken as a length.
void THttpResponseReader::TakeLength(std::string_view value) {
  while (!value.empty() && LengthFault_ == maNone) {
    const auto comma = value.find(',');
    // Example: "5, 5", or two lines of 5, give length 5. "5, 6" is maTwoLengths, "-1" is
    // maNegativeLength and "abc" is skipped. The loop stops at the first fault.
    const std::string_view item = Trim(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (item.empty()) continue;
    const bool negative = item.front() == '-';
    const std::string_view digits = item.substr(negative || item.front() == '+' ? 1 : 0);
    if (!AllDigits(digits)) continue;
    std::int64_t length = 0;
    if (negative) {
      LengthFault_ = maNegativeLength;
    } else if (!ParseDecimal(digits, length)) {
      LengthFault_ = maLengthTooLarge;
    } else if (HasLength_ && length != Length_) {
      LengthFault_ = maTwoLengths;
    } else {
      HasLength_ = true;
      Length_ = length;
    }
  }
}

void THttpResponseReader::BeginBody() {
  // HEAD answers, 204 and 304 have no body, whatever the headers say.
  const bool bodyless = Head_ || ResultCode_ == 204 || ResultCode_ == 304;
  // Only lengths that frame the body are refused (chunked framing does not read them); the body
  // of a refused answer never begins.
  if (!bodyless && !Chunked_ && LengthFault_ != maNone) {
    Malformed_ = LengthFault_;
    Finish(false);
    return;
  }
  ReachedBody_ = true;
  Phase_ = rpBody;
  // Announced_ passes the length on only when the length frames the body.
  if (HasLength_ && !Chunked_) Announced_ = Length_;
  if (bodyless) {
    Framing_ = bfNone;
    OfferBody();
    Finish(true);
  } else if (Chunked_) {
    Framing_ = bfChunked;
    Body_ = bsChunkSize;
    OfferBody();
  } else if (HasLength_) {
    Framing_ = bfLength;
    OfferBody();
    // A zero length finishes at once. A length the document cannot hold ends the answer as too
    // large before any byte is read.
    if (Length_ == 0) {
      Finish(true);
    } else if (!DocumentFits(Length_)) {
      FinishTooLarge();
    } else {
      Body_ = bsLength;
      StartLengthUnit(Length_);
    }
  } else {
    Framing_ = bfUntilClose;
    Body_ = bsUntilClose;
    OfferBody();
  }
}

void THttpResponseReader::OfferBody() {
  // When the sink declines, the body goes to the document. Block_ is allocated once and reused.
  if (Sink_ == nullptr || !Sink_->BeginBody(ResultCode_, Framing_, Announced_)) return;
  Sunk_ = true;
  if (!Block_) Block_.reset(new char[BlockSize]);
}

bool THttpResponseReader::DocumentFits(std::int64_t more) const {
  // There is no limit for a sink, nor when MaxDocument_ is 0.
  if (Sunk_ || MaxDocument_ == 0) return true;
  const std::size_t held = Document_.Size() + Pending_;
  // held is checked against MaxDocument_ first, so MaxDocument_ - held cannot wrap.
  return held <= MaxDocument_ && more <= static_cast<std::int64_t>(MaxDocument_ - held);
}

void THttpResponseReader::ChunkSizeLine(std::string_view line) {
  // Extensions after ';' and anything after a space are ignored: "1a;x=y" gives 26.
  line = line.substr(0, line.find(' '));
  line = Trim(line.substr(0, line.find(';')));
  std::int64_t size = 0;
  const THexRead read = ParseHex(line, size);
  if (read == THexRead::hrTooLarge) {
    Refuse(maChunkSizeTooLarge);
  } else if (read == THexRead::hrNotHex) {
    // A size line that is no hex number ends the body incomplete.
    Finish(false);
  } else if (size == 0) {
    // The zero-size chunk ends the body. Any trailer lines after it are not parsed and count as
    // extra bytes.
    Finish(true);
  } else if (!DocumentFits(size)) {
    FinishTooLarge();
  } else {
    Body_ = bsChunkData;
    StartLengthUnit(size);
  }
}

void THttpResponseReader::StartLengthUnit(std::int64_t length) {
  UnitRemaining_ = length;
  // The shared counter gets each unit's length: the whole body for Content-Length, each chunk in
  // turn for chunked framing. The relaxed store orders nothing else.
  DownloadSize_.store(length, std::memory_order_relaxed);
}

char* THttpResponseReader::PendingArea(std::size_t count) {
  // New bytes go after the Pending_ bytes already waiting: into Block_ for a sink, otherwise into
  // the document's staging area.
  if (Sunk_) return Block_.get() + Pending_;
  return Document_.StageArea(Pending_, count);
}

bool THttpResponseReader::Deliver(std::size_t count) {
  // Pending_ and Kept_ are reset even when the write fails.
  Pending_ = Kept_ = 0;
  if (count == 0) return true;
  if (!Sunk_) {
    Document_.Commit(count);
    return true;
  }
  // A nonzero result from the sink is kept as SinkError_, after which Finish writes nothing more.
  SinkError_ = Sink_->Write(Block_.get(), count);
  return SinkError_ == 0;
}

std::size_t THttpResponseReader::FeedUnit(const char* data, std::size_t size) {
  std::size_t consumed = 0;
  // The state is checked again on every pass, because AdvanceUnit may finish the body or end a
  // chunk; the bytes left then go back to Feed.
  while (consumed < size && Phase_ == rpBody && (Body_ == bsLength || Body_ == bsChunkData)) {
    const std::size_t take = std::min(WantBytes(), size - consumed);
    std::memcpy(PendingArea(take), data + consumed, take);
    consumed += take;
    AdvanceUnit(take);
  }
  return consumed;
}

char* THttpResponseReader::DirectBuffer() {
  // There is no direct buffer while an LF may still need skipping, or outside a sized unit; the
  // caller then uses Feed. The buffer holds WantBytes() bytes, and FeedDirect reports how many
  // were written.
  if (SkipLf_ || Phase_ != rpBody || (Body_ != bsLength && Body_ != bsChunkData)) return nullptr;
  return PendingArea(WantBytes());
}

void THttpResponseReader::FeedDirect(std::size_t count) {
  // Bytes beyond WantBytes() are not taken.
  AdvanceUnit(std::min(count, WantBytes()));
}

void THttpResponseReader::AdvanceUnit(std::size_t count) {
  Pending_ += count;
  UnitRemaining_ -= static_cast<std::int64_t>(count);
  if (UnitRemaining_ == 0) {
    if (Body_ == bsLength) {
      Finish(true);
      return;
    }
    Body_ = bsChunkEnd;
    // Kept_ marks the bytes of finished chunks as whole, so an incomplete finish still delivers
    // them.
    Kept_ = Pending_;
  }
  // A full block is delivered, and a failed delivery ends the answer incomplete.
  if (Pending_ == BlockSize && !Deliver(Pending_)) Finish(false);
}

void THttpResponseReader::TakeUntilClose(const char* data, std::size_t size) {
  while (size > 0 && Phase_ == rpBody) {
    const std::size_t take = std::min(size, BlockSize - Pending_);
    if (!DocumentFits(static_cast<std::int64_t>(take))) {
      FinishTooLarge();
      return;
    }
    std::memcpy(PendingArea(take), data, take);
    data += take;
    size -= take;
    Pending_ += take;
    // Bytes read until close are all kept, as there is no unit that could be left half read.
    Kept_ = Pending_;
    // The document shows every byte at once; the sink takes whole blocks.
    if ((!Sunk_ || Pending_ == BlockSize) && !Deliver(Pending_)) Finish(false);
  }
}

void THttpResponseReader::FinishTooLarge() {
  TooLarge_ = true;
  Finish(false);
}

void THttpResponseReader::Refuse(TMalformedAnswer what) {
  // Once the reader is done, Refuse does nothing, so an earlier result is never overwritten.
  if (Phase_ == rpDone) return;
  Malformed_ = what;
  Stop(scFailed);
}

void THttpResponseReader::Finish(bool complete) {
  // A complete answer delivers everything pending. An incomplete one delivers only the first Kept_
  // bytes, dropping the pending part of a cut Content-Length body or of the current chunk.
  if (Phase_ == rpDone) return;
  // After a refused write nothing more goes to the sink.
  if (SinkError_ == 0 && !Deliver(complete ? Pending_ : Kept_)) complete = false;
  Pending_ = Kept_ = 0;
  Complete_ = complete;
  Phase_ = rpDone;
}

void THttpResponseReader::Stop(TStopCause cause) {
  switch (Phase_) {
    case rpHeaders:
      if (!Interim_) {
        // Headers seen so far are stored and closed as if the blank line had arrived.
        FlushPendingHeader();
        Headers_.emplace_back();
        break;
      }
      // Only an interim answer came: as if none had.
      Interim_ = false;
      [[fallthrough]];
    case rpStatus:
      // No final status line was taken, so a CRLF goes into the document and the result code is 0.
      Document_.Append("\r\n", 2);
      ResultCode_ = 0;
      break;
    case rpBody:
      // A body read until close is complete when the connection closed; any other body cut off is
      // incomplete.
      Finish(Body_ == bsUntilClose && cause == scClosed);
      return;
    case rpDone:
      return;
  }
  Framing_ = bfNone;
  Finish(false);
}
