#include "tools/service_sim/service_sim.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
    {"redirect-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Redirect}},
    {"chunked-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Chunked}},
    {"nolength-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::NoLength}},
    {"slow-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Slow}},
    {"slowchunked-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::SlowChunked}},
    {"cut-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Cut}},
    {"stall-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Stall}},
    {"file404-", {TPageMode::Normal, TInfoMode::Normal, TFileMode::Missing}},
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

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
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
  const std::uint64_t seed = SeedOfKey(key);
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

std::uint64_t PartialSize(std::uint64_t size) {
  return size / 2 + 123 < size ? size / 2 + 123 : size / 2;
}

TServiceSim::TServiceSim(TSimOptions options) : options_(options) {
  std::random_device random;
  char token[17];
  std::snprintf(token, sizeof token, "%08x%08x", random(), random());
  cookie_ = token;
}

TServiceSim::~TServiceSim() { Stop(); }

void TServiceSim::AddGenerated(const std::string& key, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  files_[key] = TFile{size, {}, {}};
}

bool TServiceSim::AddFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::lock_guard lock(mutex_);
    files_[KeyOfName(entry->d_name)] = TFile{static_cast<std::uint64_t>(st.st_size), path, {}};
  }
  ::closedir(dir);
  return true;
}

bool TServiceSim::SetFileAddress(const std::string& key, const std::string& url) {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(key);
  if (found == files_.end()) return false;
  found->second.Address = url;
  return true;
}

std::vector<std::string> TServiceSim::Keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& entry : files_) keys.push_back(entry.first);
  return keys;
}

std::vector<std::string> TServiceSim::RequestLines() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TServiceSim::Find(const std::string& key, TFile& file) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(key);
  if (found == files_.end()) return false;
  file = found->second;
  return true;
}

std::uint16_t TServiceSim::Start(std::uint16_t port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return 0;
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return 0;
  }
  port_ = ntohs(address.sin_port);
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return port_;
}

void TServiceSim::Stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  const char wake = 'x';
  [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &wake, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) ::shutdown(connection->Fd, SHUT_RDWR);
  }
  ReapFinished(true);
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  listenFd_ = -1;
}

void TServiceSim::ReapFinished(bool all) {
  std::list<std::unique_ptr<TConnection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->Done.load()) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& connection : finished) {
    connection->Thread.join();
    ::close(connection->Fd);
  }
}

void TServiceSim::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd polled[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[1].revents != 0 || stopping_.load()) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReapFinished(false);
    auto connection = std::make_unique<TConnection>();
    connection->Fd = fd;
    TConnection* raw = connection.get();
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
    raw->Thread = std::thread([this, raw] {
      Serve(raw->Fd);
      ::shutdown(raw->Fd, SHUT_WR);
      raw->Done = true;
    });
  }
}

void TServiceSim::Serve(int fd) {
  // The request head, up to its empty line.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (head.size() > 65536 || ::poll(&p, 1, 10000) <= 0 || stopping_.load()) return;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string requestLine = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(requestLine);
  }
  const std::size_t space1 = requestLine.find(' ');
  const std::size_t space2 = requestLine.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) {
    SendText(fd, Response(400, "Bad Request", "", HtmlPage("400", "Bad request")));
    return;
  }
  const std::string method = requestLine.substr(0, space1);
  const bool head_only = method == "HEAD";
  std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  const std::string host = HeaderValue(head, "Host");
  const bool hasSession = HeaderValue(head, "Cookie").find("sesja=" + cookie_) != std::string::npos;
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
    const std::string session = "Set-Cookie: sesja=" + cookie_ + "; Path=/\r\n";
    if (!found) {
      reply(Response(200, "OK", session, HtmlPage("Kovaro", std::string(NotFoundPhrase))));
      return;
    }
    switch (BehaviourOfKey(key).Page) {
      case TPageMode::Moved301:
        reply(Response(301, "Moved Permanently", "Location: /\r\n", HtmlPage("301", "Moved")));
        return;
      case TPageMode::Found302:
        reply(Response(302, "Found", "Location: /\r\n", HtmlPage("302", "Found")));
        return;
      case TPageMode::NotFound404:
        reply(Response(404, "Not Found", "", HtmlPage("404", std::string(NotFoundPhrase))));
        return;
      case TPageMode::Error500:
        reply(Response(500, "Internal Server Error", "", HtmlPage("500", "Awaria serwera")));
        return;
      case TPageMode::Normal:
        break;
    }
    reply(Response(200, "OK", session,
                   HtmlPage(key, "Plik " + key + ", " + std::to_string(file.Size) + " B")));
    return;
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
      return;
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
    return;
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
      return;
    }
    if (!Find(key, file)) {
      reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiego pliku")));
      return;
    }
    const TFileMode mode = BehaviourOfKey(key).File;
    const int redirections = mode == TFileMode::Redirect         ? 1
                             : mode == TFileMode::DoubleRedirect ? 2
                                                                 : 0;
    if (step <= redirections) {
      // A relative address, with a misleading Content-Location before it.
      const std::string next = "/pliki/" + key + "?krok=" + std::to_string(step + 1);
      std::string body = HtmlPage("302", "Przeniesiono: " + next);
      body.resize(154, ' ');
      reply(Response(302, "Found",
                     "Content-Location: /pliki/zly-adres\r\nLocation: " + next + "\r\n", body));
      return;
    }
    if (mode == TFileMode::Missing) {
      reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiego pliku")));
      return;
    }
    const bool chunked = mode == TFileMode::Chunked || mode == TFileMode::SlowChunked;
    std::string headers = chunked ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
    headers += "Content-Type: audio/mpeg\r\n";
    if (chunked) {
      headers += "Transfer-Encoding: chunked\r\n";
    } else if (mode != TFileMode::NoLength) {
      headers += "Content-Length: " + std::to_string(file.Size) + "\r\n";
    }
    headers += "\r\n";
    if (!SendText(fd, headers) || head_only) return;
    SendBody(fd, key, file, file.Size, mode);
    return;
  }

  reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiej strony")));
}

bool TServiceSim::SendBody(int fd, const std::string& key, const TFile& file, std::uint64_t size,
                           TFileMode mode) {
  const bool partial = mode == TFileMode::Cut || mode == TFileMode::Stall;
  const bool chunked = mode == TFileMode::Chunked || mode == TFileMode::SlowChunked;
  const bool slow = mode == TFileMode::Slow || mode == TFileMode::SlowChunked;
  const std::uint64_t toSend = partial ? PartialSize(size) : size;
  const std::size_t piece = slow                         ? options_.SlowPiece
                            : mode == TFileMode::Chunked ? 50000
                                                         : 1 << 20;
  std::vector<char> buffer(piece);
  int source = -1;
  if (!file.Path.empty()) {
    source = ::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
  }
  bool ok = true;
  for (std::uint64_t offset = 0; ok && offset < toSend;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, toSend - offset));
    if (source >= 0) {
      const ssize_t got = ::pread(source, buffer.data(), n, static_cast<off_t>(offset));
      if (got != static_cast<ssize_t>(n)) {
        ok = false;
        break;
      }
    } else {
      FillContent(key, offset, buffer.data(), n);
    }
    if (chunked) {
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      ok = SendText(fd, line) && SendAll(fd, buffer.data(), n) && SendText(fd, "\r\n");
    } else {
      ok = SendAll(fd, buffer.data(), n);
    }
    offset += n;
    if (ok && slow && offset < toSend) {
      ok = Pause(fd, options_.SlowPauseMs, stopping_);
    }
  }
  if (source >= 0) ::close(source);
  if (ok && chunked) ok = SendText(fd, "0\r\n\r\n");
  // A stalled transfer keeps the connection open and silent until the peer gives up.
  if (ok && mode == TFileMode::Stall) Pause(fd, 24 * 3600 * 1000, stopping_);
  return ok;
}

}  // namespace kovaro::sim
