/*
 * Supplies the wire-level helpers the server uses: the table that maps key prefixes to behaviours,
 * deterministic content and validators derived from a hash of the key, parsing of Range and header
 * lines, and the send, drain and pause loops over a socket. Content is a stream of 64-bit words,
 * where word i is SplitMix64 of seed plus i, so any offset can be produced without generating what
 * comes before it. Generation 0 uses the key's own seed; later generations mix the generation in,
 * so both the bytes and the validator change. The only state kept is the constant prefix table.
 */
#include "tools/service_sim/sim_wire.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace kovaro::sim {
namespace {

struct TPrefix {
  std::string_view Text;
  TBehaviour Behaviour;
};

// Matched in order, and the first hit wins; every entry ends in '-' and none is a prefix of
// another, so reordering does not change any key's result.
const TPrefix Prefixes[] = {
    {"page301-", {TPageMode::Moved301, TInfoMode::Normal, TFileMode::Length}},
    {"page302-", {TPageMode::Found302, TInfoMode::Normal, TFileMode::Length}},
    {"page404-", {TPageMode::NotFound404, TInfoMode::Normal, TFileMode::Length}},
    {"page500-", {TPageMode::Error500, TInfoMode::Normal, TFileMode::Length}},
    {"badxml-", {TPageMode::Normal, TInfoMode::Malformed, TFileMode::Length}},
    {"noaddr-", {TPageMode::Normal, TInfoMode::NoAddress, TFileMode::Length}},
    {"redirect2-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::DoubleRedirect}},
    {"redirect11-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::ElevenRedirects}},
    {"redirect-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Redirect}},
    {"chunked-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Chunked}},
    {"nolength-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::NoLength}},
    {"slow-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Slow}},
    {"slowchunked-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::SlowChunked}},
    {"cut-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Cut}},
    {"stall-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Stall}},
    {"file404-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Missing}},
    {"cutonce-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::CutOnce}},
    {"resetonce-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::ResetOnce}},
    {"busyonce-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::BusyOnce}},
    {"oneconn-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::OneConnection}},
    {"wholeranges-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::WholeToRanges}},
    {"wholeifrange-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::WholeToIfRange}},
    {"wholesecond-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::WholeToSecond}},
};

// Scrambles a 64-bit value so that neighbouring inputs give very different outputs, which
// FillSeeded relies on when it feeds in seed plus a word index.
std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Hashes the key's bytes one by one with an xor and then a multiply, giving a seed that is the
// same on every run.
std::uint64_t SeedOfKey(std::string_view key) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : key) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

// The seed of a generation of the key's content; generation 0 is the key's own.
std::uint64_t SeedOfGeneration(std::string_view key, unsigned generation) {
  // Generation 0 returns the key's seed unchanged, so it matches FillContent; generation 2, for
  // example, xors in the mixed value of the constant plus 2.
  const std::uint64_t seed = SeedOfKey(key);
  return generation == 0 ? seed : seed ^ SplitMix64(0x67656Eull + generation);
}

void FillSeeded(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t size) {
  // Example: offset 13 starts at word 1 and skips its first 5 bytes. Each word is taken low byte
  // first, so the output does not depend on the host's byte order.
  std::uint64_t word = offset / 8;
  std::size_t skip = offset % 8;
  while (size > 0) {
    const std::uint64_t value = SplitMix64(seed + word);
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    const std::size_t take = std::min<std::size_t>(8 - skip, size);
    std::memcpy(out, bytes + skip, take);
    out += take;
    size -= take;
    skip = 0;
    ++word;
  }
}

}  // namespace

// Bytes of a generation of the content: generated, or read from the source file (open, or -1
// for a generated file). A source file's later generations are its bytes masked by generated
// ones, so they differ from the file as it lies on disk.
bool ReadContent(int source, std::string_view key, unsigned generation, std::uint64_t offset,
                 char* out, std::size_t size) {
  if (source < 0) {
    FillSeeded(SeedOfGeneration(key, generation), offset, out, size);
    return true;
  }
  // A short read, such as one running past the end of the file, fails instead of returning fewer
  // bytes.
  const ssize_t got = ::pread(source, out, size, static_cast<off_t>(offset));
  if (got != static_cast<ssize_t>(size)) return false;
  if (generation > 0) {
    std::vector<char> mask(size);
    FillSeeded(SeedOfGeneration(key, generation), offset, mask.data(), size);
    // Xoring with the generation's generated bytes gives content that differs from the file on
    // disk for every later generation.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(out[i] ^ mask[i]);
  }
  return true;
}

// A short quoted token that changes with the key, its size and its generation.
std::string ValidatorOf(std::string_view key, std::uint64_t size, unsigned generation) {
  // Size and generation both enter the hash, and the generation is also printed after the dash, so
  // two generations of a key never share a validator.
  const std::uint64_t hash = SplitMix64(SeedOfKey(key) ^ (SplitMix64(size) + generation));
  char text[40];
  std::snprintf(text, sizeof text, "\"%08x-%u\"", static_cast<unsigned>(hash), generation);
  return text;
}

namespace {

// Reads the decimal number at the start of value.
bool ReadRangeNumber(std::string_view& value, std::uint64_t& number) {
  number = 0;
  std::size_t digits = 0;
  for (; digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]));
       ++digits) {
    const unsigned digit = static_cast<unsigned>(value[digits] - '0');
    // Rejects a number that would pass UINT64_MAX instead of letting it wrap.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  value.remove_prefix(digits);
  // Fails when no digit is present; the caller's view is advanced past the digits read.
  return digits > 0;
}

}  // namespace

// N and M of "bytes=N-" and "bytes=N-M", the forms of Range that the simulator answers; M is
// left as it was for the first. Nothing changes for another form.
bool RangeOf(std::string_view value, std::uint64_t& from, std::uint64_t& last) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  constexpr std::string_view unit = "bytes=";
  // The unit is matched case-sensitively, with no space allowed before the first number.
  if (value.substr(0, unit.size()) != unit) return false;
  value.remove_prefix(unit.size());
  std::uint64_t first = 0;
  // Example: "bytes=100-199" gives from 100 and last 199, and "bytes=100-" keeps the caller's
  // last. "bytes=-500", "bytes=5-2" and "bytes=1-2,4-5" return false, leaving both values
  // untouched.
  if (!ReadRangeNumber(value, first) || value.empty() || value.front() != '-') return false;
  value.remove_prefix(1);
  std::uint64_t end = last;
  if (!value.empty() && (!ReadRangeNumber(value, end) || !value.empty() || end < first)) {
    return false;
  }
  from = first;
  last = end;
  return true;
}

// Adds the bytes that the kernel took to *counted when given.
bool SendAll(int fd, const char* data, std::size_t size, std::uint64_t* counted) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer produce an error instead of SIGPIPE.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A zero return or an error other than EINTR fails the send; bytes sent before that are
    // already counted.
    if (sent <= 0) return false;
    if (counted != nullptr) *counted += static_cast<std::uint64_t>(sent);
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Waits (at most a few seconds) until the peer has acknowledged everything sent, so that a
// reset that follows does not throw away bytes still queued on this side.
void Drain(int fd, const std::atomic<bool>& stopping) {
  // 500 rounds of 10 ms bound the wait to about five seconds.
  for (int i = 0; i < 500 && !stopping.load(); ++i) {
    int queued = 0;
    // A failed ioctl or an empty queue ends the wait at once.
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Counts nothing; header text and chunk framing stay out of BodyBytesSent.
bool SendText(int fd, std::string_view text) { return SendAll(fd, text.data(), text.size()); }

// Waits the given time; false as soon as the peer has gone or the server stops.
bool Pause(int fd, int milliseconds, const std::atomic<bool>& stopping) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopping.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Returns true once the time runs out with the peer still connected.
    if (left.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    // Each poll lasts at most 100 ms, so a stop is noticed within that time.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready > 0) {
      char scrap[512];
      // Incoming bytes are read and thrown away; only end of stream or an error other than EAGAIN
      // or EINTR counts as the peer having gone.
      const ssize_t got = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
    }
  }
  // Reached only when the server is stopping.
  return false;
}

// Always HTTP/1.0 with an HTML content type and an exact Content-Length; each line in extraHeaders
// must end in CRLF.
std::string Response(int code, std::string_view reason, std::string_view extraHeaders,
                     std::string_view body) {
  std::string text = "HTTP/1.0 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  text += extraHeaders;
  text += "Content-Type: text/html; charset=utf-8\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

// Title and text go in as given, with no HTML escaping.
std::string HtmlPage(std::string_view title, std::string_view text) {
  return "<!DOCTYPE html>\n<html><head><title>" + std::string(title) + "</title></head><body><p>" +
         std::string(text) + "</p></body></html>\n";
}

// Escapes only '&', '<' and '>'; quotes are left as they are, which suits element text such as
// fileid.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string KeyOfName(std::string name) {
  for (char& c : name) {
    // Letters, digits, '-' and '.' are kept and every other byte becomes '-'. Example: "my
    // song.mp3" becomes "my-song.mp3".
    const bool member = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    if (!member) c = '-';
  }
  return name;
}

// The request's header value by name, ASCII case ignored.
std::string HeaderValue(std::string_view head, std::string_view name) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    // Matches only when the name is followed directly by ':', with no space before it. The first
    // matching line wins; leading spaces of the value are removed, but trailing ones are kept, and
    // RangeOf trims those itself.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    // Skips the CRLF; once pos passes the end, the loop stops.
    pos = end + 2;
  }
  return {};
}

TBehaviour BehaviourOfKey(std::string_view key) {
  for (const TPrefix& prefix : Prefixes) {
    // An unknown prefix falls through to the default behaviour: a normal page, a normal document
    // and a file served with a length.
    if (key.substr(0, prefix.Text.size()) == prefix.Text) return prefix.Behaviour;
  }
  return {};
}

void FillContent(std::string_view key, std::uint64_t offset, char* out, std::size_t size) {
  // Equal to generation 0 of ReadContent for a generated file, since SeedOfGeneration returns the
  // key's own seed for generation 0.
  FillSeeded(SeedOfKey(key), offset, out, size);
}

std::uint64_t PartialSize(std::uint64_t size) {
  // Sends a little more than half of the body when that still stays below the whole: 1000 gives
  // 623, while 200 gives 100 because 223 is not below 200, and 0 gives 0.
  return size / 2 + 123 < size ? size / 2 + 123 : size / 2;
}

}  // namespace kovaro::sim
