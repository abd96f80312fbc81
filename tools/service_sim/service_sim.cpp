#include "tools/service_sim/service_sim.h"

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

std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint64_t SeedOfKey(std::string_view key) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : key) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

// The seed of a generation of the key's content; generation 0 is the key's own.
std::uint64_t SeedOfGeneration(std::string_view key, unsigned generation) {
  const std::uint64_t seed = SeedOfKey(key);
  return generation == 0 ? seed : seed ^ SplitMix64(0x67656Eull + generation);
}

void FillSeeded(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t size) {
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

// Bytes of a generation of the content: generated, or read from the source file (open, or -1
// for a generated file). A source file's later generations are its bytes masked by generated
// ones, so they differ from the file as it lies on disk.
bool ReadContent(int source, std::string_view key, unsigned generation, std::uint64_t offset,
                 char* out, std::size_t size) {
  if (source < 0) {
    FillSeeded(SeedOfGeneration(key, generation), offset, out, size);
    return true;
  }
  const ssize_t got = ::pread(source, out, size, static_cast<off_t>(offset));
  if (got != static_cast<ssize_t>(size)) return false;
  if (generation > 0) {
    std::vector<char> mask(size);
    FillSeeded(SeedOfGeneration(key, generation), offset, mask.data(), size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(out[i] ^ mask[i]);
  }
  return true;
}

// A short quoted token that changes with the key, its size and its generation.
std::string ValidatorOf(std::string_view key, std::uint64_t size, unsigned generation) {
  const std::uint64_t hash = SplitMix64(SeedOfKey(key) ^ (SplitMix64(size) + generation));
  char text[40];
  std::snprintf(text, sizeof text, "\"%08x-%u\"", static_cast<unsigned>(hash), generation);
  return text;
}

// Reads the decimal number at the start of value.
bool ReadRangeNumber(std::string_view& value, std::uint64_t& number) {
  number = 0;
  std::size_t digits = 0;
  for (; digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]));
       ++digits) {
    const unsigned digit = static_cast<unsigned>(value[digits] - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  value.remove_prefix(digits);
  return digits > 0;
}

// N and M of "bytes=N-" and "bytes=N-M", the forms of Range that the simulator answers; M is
// left as it was for the first. Nothing changes for another form.
bool RangeOf(std::string_view value, std::uint64_t& from, std::uint64_t& last) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  constexpr std::string_view unit = "bytes=";
  if (value.substr(0, unit.size()) != unit) return false;
  value.remove_prefix(unit.size());
  std::uint64_t first = 0;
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
bool SendAll(int fd, const char* data, std::size_t size, std::uint64_t* counted = nullptr) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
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
  for (int i = 0; i < 500 && !stopping.load(); ++i) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool SendText(int fd, std::string_view text) { return SendAll(fd, text.data(), text.size()); }

// Waits the given time; false as soon as the peer has gone or the server stops.
bool Pause(int fd, int milliseconds, const std::atomic<bool>& stopping) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopping.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready > 0) {
      char scrap[512];
      const ssize_t got = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
    }
  }
  return false;
}

std::string Response(int code, std::string_view reason, std::string_view extraHeaders,
                     std::string_view body) {
  std::string text = "HTTP/1.0 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  text += extraHeaders;
  text += "Content-Type: text/html; charset=utf-8\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

std::string HtmlPage(std::string_view title, std::string_view text) {
  return "<!DOCTYPE html>\n<html><head><title>" + std::string(title) + "</title></head><body><p>" +
         std::string(text) + "</p></body></html>\n";
}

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
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end + 2;
  }
  return {};
}

}  // namespace

TBehaviour BehaviourOfKey(std::string_view key) {
  for (const TPrefix& prefix : Prefixes) {
    if (key.substr(0, prefix.Text.size()) == prefix.Text) return prefix.Behaviour;
  }
  return {};
}

void FillContent(std::string_view key, std::uint64_t offset, char* out, std::size_t size) {
  FillSeeded(SeedOfKey(key), offset, out, size);
}

std::uint64_t PartialSize(std::uint64_t size) {
  return size / 2 + 123 < size ? size / 2 + 123 : size / 2;
}

TServiceSim::TServiceSim(TSimOptions options) : Options_(options) {
  std::random_device random;
  char token[17];
  std::snprintf(token, sizeof token, "%08x%08x", random(), random());
  Cookie_ = token;
}

TServiceSim::~TServiceSim() { Stop(); }

void TServiceSim::AddGenerated(const std::string& key, std::uint64_t size) {
  std::lock_guard lock(Mutex_);
  Files_[key] = TFile();
  Files_[key].Size = size;
}

bool TServiceSim::AddFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::lock_guard lock(Mutex_);
    TFile& file = Files_[KeyOfName(entry->d_name)];
    file = TFile();
    file.Size = static_cast<std::uint64_t>(st.st_size);
    file.Path = path;
  }
  ::closedir(dir);
  return true;
}

bool TServiceSim::SetFileAddress(const std::string& key, const std::string& url) {
  std::lock_guard lock(Mutex_);
  const auto found = Files_.find(key);
  if (found == Files_.end()) return false;
  found->second.Address = url;
  return true;
}

std::vector<std::string> TServiceSim::Keys() const {
  std::lock_guard lock(Mutex_);
  std::vector<std::string> keys;
  for (const auto& entry : Files_) keys.push_back(entry.first);
  return keys;
}

std::vector<std::string> TServiceSim::RequestLines() const {
  std::lock_guard lock(Mutex_);
  return Requests_;
}

bool TServiceSim::ChangeFile(const std::string& key) {
  std::lock_guard lock(Mutex_);
  const auto found = Files_.find(key);
  if (found == Files_.end()) return false;
  ++found->second.Generation;
  return true;
}

bool TServiceSim::Content(const std::string& key, std::uint64_t offset, char* out,
                          std::size_t size) const {
  TFile file;
  if (!Find(key, file)) return false;
  int source = -1;
  if (!file.Path.empty()) {
    source = ::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
  }
  const bool ok = ReadContent(source, key, file.Generation, offset, out, size);
  if (source >= 0) ::close(source);
  return ok;
}

std::string TServiceSim::Validator(const std::string& key) const {
  TFile file;
  return Find(key, file) ? ValidatorOf(key, file.Size, file.Generation) : std::string();
}

std::uint64_t TServiceSim::BodyBytesSent(const std::string& key) const {
  std::lock_guard lock(Mutex_);
  const auto found = Files_.find(key);
  return found == Files_.end() ? 0 : found->second.BodyBytes;
}

std::vector<std::string> TServiceSim::FileRangeHeaders(const std::string& key) const {
  std::lock_guard lock(Mutex_);
  const auto found = Files_.find(key);
  return found == Files_.end() ? std::vector<std::string>() : found->second.Ranges;
}

bool TServiceSim::Busy(const std::string& key) const {
  std::lock_guard lock(Mutex_);
  const auto found = Files_.find(key);
  return found != Files_.end() && found->second.Sending > 0;
}

void TServiceSim::SetSending(const std::string& key, int change) {
  std::lock_guard lock(Mutex_);
  Files_[key].Sending += change;
}

std::size_t TServiceSim::NoteFileRequest(const std::string& key, const std::string& range) {
  std::lock_guard lock(Mutex_);
  std::vector<std::string>& ranges = Files_[key].Ranges;
  ranges.push_back(range);
  return ranges.size() - 1;
}

bool TServiceSim::Find(const std::string& key, TFile& file) const {
  std::lock_guard lock(Mutex_);
  const auto found = Files_.find(key);
  if (found == Files_.end()) return false;
  file = found->second;
  return true;
}

std::uint16_t TServiceSim::Start(std::uint16_t port) {
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ListenFd_ < 0) return 0;
  const int on = 1;
  ::setsockopt(ListenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(ListenFd_, 64) != 0 ||
      ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(WakePipe_, O_CLOEXEC) != 0) {
    ::close(ListenFd_);
    ListenFd_ = -1;
    return 0;
  }
  Port_ = ntohs(address.sin_port);
  Stopping_ = false;
  AcceptThread_ = std::thread([this] { AcceptLoop(); });
  return Port_;
}

void TServiceSim::Stop() {
  if (ListenFd_ < 0) return;
  Stopping_ = true;
  const char wake = 'x';
  [[maybe_unused]] const ssize_t written = ::write(WakePipe_[1], &wake, 1);
  if (AcceptThread_.joinable()) AcceptThread_.join();
  {
    std::lock_guard lock(Mutex_);
    for (const auto& connection : Connections_) {
      if (connection->Fd >= 0) ::shutdown(connection->Fd, SHUT_RDWR);
    }
  }
  ReapFinished(true);
  ::close(ListenFd_);
  ::close(WakePipe_[0]);
  ::close(WakePipe_[1]);
  ListenFd_ = -1;
}

void TServiceSim::ReapFinished(bool all) {
  std::list<std::unique_ptr<TConnection>> finished;
  {
    std::lock_guard lock(Mutex_);
    for (auto it = Connections_.begin(); it != Connections_.end();) {
      if (all || (*it)->Done.load()) {
        finished.push_back(std::move(*it));
        it = Connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& connection : finished) {
    connection->Thread.join();
    if (connection->Fd >= 0) ::close(connection->Fd);
  }
}

void TServiceSim::AcceptLoop() {
  while (!Stopping_.load()) {
    pollfd polled[2] = {{ListenFd_, POLLIN, 0}, {WakePipe_[0], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[1].revents != 0 || Stopping_.load()) return;
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReapFinished(false);
    auto connection = std::make_unique<TConnection>();
    connection->Fd = fd;
    TConnection* raw = connection.get();
    std::lock_guard lock(Mutex_);
    Connections_.push_back(std::move(connection));
    raw->Thread = std::thread([this, fd, raw] {
      if (Serve(fd)) {
        // A reset needs the last close of the socket, so it cannot wait for the reaping.
        Drain(fd, Stopping_);
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        std::lock_guard lock(Mutex_);
        ::close(fd);
        raw->Fd = -1;
      } else {
        ::shutdown(fd, SHUT_WR);
      }
      raw->Done = true;
    });
  }
}

bool TServiceSim::Serve(int fd) {
  // The request head, up to its empty line.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (head.size() > 65536 || ::poll(&p, 1, 10000) <= 0 || Stopping_.load()) return false;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string requestLine = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(Mutex_);
    Requests_.push_back(requestLine);
  }
  const std::size_t space1 = requestLine.find(' ');
  const std::size_t space2 = requestLine.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) {
    SendText(fd, Response(400, "Bad Request", "", HtmlPage("400", "Bad request")));
    return false;
  }
  const std::string method = requestLine.substr(0, space1);
  const bool head_only = method == "HEAD";
  std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  const std::string host = HeaderValue(head, "Host");
  const bool hasSession = HeaderValue(head, "Cookie").find("sesja=" + Cookie_) != std::string::npos;
  const auto reply = [&](const std::string& text) {
    SendText(fd, head_only ? text.substr(0, text.find("\r\n\r\n") + 4) : text);
  };

  // A file page: /audio/KEY/Title or /film/KEY/Title.
  for (std::string_view kind : {"/audio/", "/film/"}) {
    if (target.rfind(kind, 0) != 0) continue;
    // Keys may hold slashes: the longest known run of whole segments after the kind.
    std::string key;
    TFile file;
    bool found = false;
    for (std::size_t end = target.rfind('/');
         !found && end != std::string::npos && end > kind.size();
         end = target.rfind('/', end - 1)) {
      key = target.substr(kind.size(), end - kind.size());
      found = Find(key, file);
    }
    const std::string session = "Set-Cookie: sesja=" + Cookie_ + "; Path=/\r\n";
    if (!found) {
      reply(Response(200, "OK", session, HtmlPage("Kovaro", std::string(NotFoundPhrase))));
      return false;
    }
    switch (BehaviourOfKey(key).Page) {
      case TPageMode::Moved301:
        reply(Response(301, "Moved Permanently", "Location: /\r\n", HtmlPage("301", "Moved")));
        return false;
      case TPageMode::Found302:
        reply(Response(302, "Found", "Location: /\r\n", HtmlPage("302", "Found")));
        return false;
      case TPageMode::NotFound404:
        reply(Response(404, "Not Found", "", HtmlPage("404", std::string(NotFoundPhrase))));
        return false;
      case TPageMode::Error500:
        reply(Response(500, "Internal Server Error", "", HtmlPage("500", "Awaria serwera")));
        return false;
      case TPageMode::Normal:
        break;
    }
    reply(Response(200, "OK", session,
                   HtmlPage(key, "Plik " + key + ", " + std::to_string(file.Size) + " B")));
    return false;
  }

  // The file-information document: /xml/plik/KEY/DOMAIN/undefined/undefined.
  constexpr std::string_view infoPrefix = "/xml/plik/";
  constexpr std::string_view infoSuffix = "/undefined/undefined";
  if (target.rfind(infoPrefix, 0) == 0 && target.size() > infoPrefix.size() + infoSuffix.size() &&
      target.compare(target.size() - infoSuffix.size(), infoSuffix.size(), infoSuffix) == 0) {
    const std::string rest =
        target.substr(infoPrefix.size(), target.size() - infoPrefix.size() - infoSuffix.size());
    const std::size_t domainSlash = rest.rfind('/');
    const std::string key = domainSlash == std::string::npos ? rest : rest.substr(0, domainSlash);
    TFile file;
    if (!hasSession) {
      reply(Response(403, "Forbidden", "", HtmlPage("403", "Brak sesji")));
      return false;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Response>\n";
    if (!Find(key, file)) {
      xml += "  <Error>Nie odnaleziono pliku</Error>\n</Response>\n";
    } else {
      const TInfoMode mode = BehaviourOfKey(key).Info;
      if (mode == TInfoMode::Malformed) {
        xml = "<html><body><p>Awaria<br></body></html>\n";
      } else {
        xml += "  <File>\n    <name>" + key + "</name>\n    <size>" + std::to_string(file.Size) +
               "</size>\n    <storeIds>\n";
        if (mode != TInfoMode::NoAddress) {
          const std::string address =
              file.Address.empty() ? "http://" + host + "/pliki/" + key : file.Address;
          xml += "      <fileid>" + XmlEscaped(address) + "</fileid>\n";
        }
        xml += "    </storeIds>\n  </File>\n</Response>\n";
      }
    }
    std::string text = "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
    text += "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
    reply(text);
    return false;
  }

  // The file: /pliki/KEY, "?krok=N" marking the steps of a redirection.
  constexpr std::string_view filePrefix = "/pliki/";
  if (target.rfind(filePrefix, 0) == 0) {
    const std::size_t query = target.find('?');
    const std::string key =
        target.substr(filePrefix.size(),
                      query == std::string::npos ? std::string::npos : query - filePrefix.size());
    const int step = query == std::string::npos ? 1 : std::atoi(target.c_str() + query + 6);
    TFile file;
    if (!hasSession) {
      reply(Response(403, "Forbidden", "", HtmlPage("403", "Brak sesji")));
      return false;
    }
    if (!Find(key, file)) {
      reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiego pliku")));
      return false;
    }
    const TFileMode mode = BehaviourOfKey(key).File;
    const int redirections = mode == TFileMode::Redirect          ? 1
                             : mode == TFileMode::DoubleRedirect  ? 2
                             : mode == TFileMode::ElevenRedirects ? 11
                                                                  : 0;
    if (step <= redirections) {
      // A relative address, with a misleading Content-Location before it.
      const std::string next = "/pliki/" + key + "?krok=" + std::to_string(step + 1);
      std::string body = HtmlPage("302", "Przeniesiono: " + next);
      body.resize(154, ' ');
      reply(Response(302, "Found",
                     "Content-Location: /pliki/zly-adres\r\nLocation: " + next + "\r\n", body));
      return false;
    }
    const std::string range = HeaderValue(head, "Range");
    const std::size_t index = NoteFileRequest(key, range);
    const bool first = index == 0;
    if (mode == TFileMode::Missing) {
      reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiego pliku")));
      return false;
    }
    if ((mode == TFileMode::BusyOnce && first) || (mode == TFileMode::OneConnection && Busy(key))) {
      reply(Response(503, "Service Unavailable", "", HtmlPage("503", "Serwer jest zajęty")));
      return false;
    }
    const bool chunked = mode == TFileMode::Chunked || mode == TFileMode::SlowChunked;
    const bool hasLength = !chunked && mode != TFileMode::NoLength;
    const bool ranges = hasLength && mode != TFileMode::Cut && mode != TFileMode::Stall;
    const bool breaks = mode == TFileMode::Cut ||
                        (first && (mode == TFileMode::CutOnce || mode == TFileMode::ResetOnce));
    const std::string validator = "ETag: " + ValidatorOf(key, file.Size, file.Generation) + "\r\n";
    std::uint64_t from = 0;
    std::uint64_t last = file.Size - 1;
    const bool whole =
        mode == TFileMode::WholeToRanges ||
        (mode == TFileMode::WholeToIfRange && !HeaderValue(head, "If-Range").empty()) ||
        (mode == TFileMode::WholeToSecond && index == 1);
    const bool ranged = ranges && !whole && RangeOf(range, from, last);
    last = std::min<std::uint64_t>(last, file.Size - 1);
    if (ranged && from >= file.Size) {
      reply("HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
            std::to_string(file.Size) + "\r\nContent-Length: 0\r\n" + validator + "\r\n");
      return false;
    }
    const std::uint64_t length = ranged ? last + 1 - from : file.Size;
    std::string headers = chunked  ? "HTTP/1.1 200 OK\r\n"
                          : ranged ? "HTTP/1.0 206 Partial Content\r\n"
                                   : "HTTP/1.0 200 OK\r\n";
    headers += "Content-Type: audio/mpeg\r\n";
    if (chunked) headers += "Transfer-Encoding: chunked\r\n";
    if (ranged) {
      headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" +
                 std::to_string(file.Size) + "\r\n";
    }
    if (hasLength) headers += "Content-Length: " + std::to_string(length) + "\r\n";
    if (ranges) headers += "Accept-Ranges: bytes\r\n";
    if (hasLength) headers += validator;
    headers += "\r\n";
    if (!SendText(fd, headers) || head_only) return false;
    const std::uint64_t cutAfter =
        Options_.CutAfter > 0 ? std::min(Options_.CutAfter, length) : PartialSize(length);
    const std::uint64_t count = breaks                     ? cutAfter
                                : mode == TFileMode::Stall ? PartialSize(length)
                                                           : length;
    SetSending(key, +1);
    // A stalled transfer keeps the connection open and silent until the peer gives up.
    if (SendBody(fd, key, file, from, count, mode) && mode == TFileMode::Stall) {
      Pause(fd, 24 * 3600 * 1000, Stopping_);
    }
    SetSending(key, -1);
    return breaks && mode == TFileMode::ResetOnce;
  }

  reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiej strony")));
  return false;
}

bool TServiceSim::SendBody(int fd, const std::string& key, const TFile& file, std::uint64_t offset,
                           std::uint64_t count, TFileMode mode) {
  const bool chunked = mode == TFileMode::Chunked || mode == TFileMode::SlowChunked;
  const bool slow = mode == TFileMode::Slow || mode == TFileMode::SlowChunked;
  const std::size_t piece = slow                         ? Options_.SlowPiece
                            : mode == TFileMode::Chunked ? 50000
                                                         : 1 << 20;
  std::vector<char> buffer(piece);
  int source = -1;
  if (!file.Path.empty()) {
    source = ::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
  }
  bool ok = true;
  for (std::uint64_t sent = 0; ok && sent < count;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, count - sent));
    if (!ReadContent(source, key, file.Generation, offset + sent, buffer.data(), n)) {
      ok = false;
      break;
    }
    std::uint64_t counted = 0;
    if (chunked) {
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      ok = SendText(fd, line) && SendAll(fd, buffer.data(), n, &counted) && SendText(fd, "\r\n");
    } else {
      ok = SendAll(fd, buffer.data(), n, &counted);
    }
    {
      std::lock_guard lock(Mutex_);
      Files_[key].BodyBytes += counted;
    }
    sent += n;
    if (ok && slow && sent < count) {
      ok = Pause(fd, Options_.SlowPauseMs, Stopping_);
    }
  }
  if (source >= 0) ::close(source);
  if (ok && chunked) ok = SendText(fd, "0\r\n\r\n");
  return ok;
}

}  // namespace kovaro::sim
