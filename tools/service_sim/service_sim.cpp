/*
 * Runs the simulated service: a loopback listener whose accept thread starts one thread per
 * connection, and each thread reads one request head and sends one answer from a key table guarded
 * by Mutex_. Serve routes the target to a file page, an XML information document or a file answer.
 * ServeFile then picks redirections, errors, ranges and framing from the key's prefix behaviour.
 * SendBody streams generated or on-disk bytes in pieces and counts what the kernel took. Start
 * must come before Stop, which wakes the accept thread through a pipe, shuts every connection and
 * joins all threads.
 */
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

#include "tools/service_sim/sim_wire.h"

namespace kovaro::sim {

namespace {

// The value of the query's parameter, as written; empty when it is not there.
std::string QueryValue(std::string_view query, std::string_view name) {
  // Walks the '&'-separated pairs and returns the value of the first pair whose name matches, so a
  // repeated parameter gives its first value and a pair without '=' never matches. The bound
  // includes size, so a trailing empty pair is visited; after the last pair, at moves past size
  // and the loop ends. Example: "a=1&b=2" with name "b" checks "a=1", then "b=2", and gives "2".
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
    at = end + 1;
  }
  return {};
}

// The query without its "krok" parameter, with a "&" before it when anything is left.
std::string WithoutStep(std::string_view query) {
  std::string kept;
  // Each kept pair gets a leading '&', so the result can follow "?krok=N" directly; empty pairs
  // from a doubled '&' are dropped. Example: "krok=3&klucz=x&nazwa=y" gives "&klucz=x&nazwa=y".
  for (std::size_t at = 0; at < query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (!pair.empty() && pair.rfind("krok=", 0) != 0) kept += "&" + std::string(pair);
    at = end + 1;
  }
  return kept;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes only a '%' followed by two hex digits; a '%' at the end or before non-hex characters
    // is copied as it stands, and '+' stays '+'. Example: "a%22b%zz" gives a, a double quote, b,
    // then "%zz".
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "nazwa=" gives the plain form (decoded, then quoted), "nazwa8=" the extended one as written,
// both when both are given.
std::string DispositionOf(std::string_view query) {
  const std::string plain = PercentDecoded(QueryValue(query, "nazwa"));
  const std::string extended = QueryValue(query, "nazwa8");
  if (plain.empty() && extended.empty()) return {};
  std::string header = "Content-Disposition: attachment";
  if (!plain.empty()) {
    header += "; filename=\"";
    for (const char c : plain) {
      // Backslash and double quote get a backslash before them, so a decoded name cannot close the
      // quoted string early: a"b is written as a\"b between the quotes.
      if (c == '"' || c == '\\') header += '\\';
      header += c;
    }
    header += '"';
  }
  // The extended value goes in exactly as it appears in the query, with no decoding and no
  // escaping.
  if (!extended.empty()) header += "; filename*=UTF-8''" + extended;
  // The trailing CRLF lets ServeFile append this among its other header lines; an empty result
  // adds nothing there.
  return header + "\r\n";
}

}  // namespace
// Cookie_ is 16 hex digits built from two random draws; Serve grants a session only to a Cookie
// header holding "sesja=" followed by this token, so each instance has its own session.
TServiceSim::TServiceSim(TSimOptions options) : Options_(options) {
  std::random_device random;
  char token[17];
  std::snprintf(token, sizeof token, "%08x%08x", random(), random());
  Cookie_ = token;
}

// Stop returns at once when the listener is not open, so destroying a simulator that never started
// does nothing.
TServiceSim::~TServiceSim() { Stop(); }

// Replaces any earlier entry of the key, so its generation, counters and recorded ranges start
// again; the empty Path marks the content as generated.
void TServiceSim::AddGenerated(const std::string& key, std::uint64_t size) {
  std::lock_guard lock(Mutex_);
  Files_[key] = TFile();
  Files_[key].Size = size;
}

// Entries that fail stat or are not regular files, such as "." and "..", are skipped. Names go
// through KeyOfName, so names that differ only in replaced characters share one key and the entry
// read last wins. The lock is taken per entry, so the directory scan runs unlocked.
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

// Works on the copy that Find returns, so a concurrent ChangeFile cannot switch generations
// partway through the read. A generated file passes -1 to ReadContent; a file on disk gets its own
// descriptor, closed afterwards.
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

// operator[] creates an empty entry for an unknown key; ServeFile calls this only for keys it has
// already found.
void TServiceSim::SetSending(const std::string& key, int change) {
  std::lock_guard lock(Mutex_);
  Files_[key].Sending += change;
}

// Index 0 marks the key's first file request, which the cutonce-, resetonce- and busyonce- modes
// test; wholesecond- tests index 1.
std::size_t TServiceSim::NoteFileRequest(const std::string& key, const std::string& range) {
  std::lock_guard lock(Mutex_);
  std::vector<std::string>& ranges = Files_[key].Ranges;
  ranges.push_back(range);
  return ranges.size() - 1;
}

// Copies the entry under the lock, so the caller can use it after the lock is released while other
// threads change the table.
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
  // getsockname reads the bound address back, which is how port 0 produces the ephemeral port
  // returned below. On any failure the listener is closed and 0 is returned; the pipe is created
  // last, so its descriptors exist only on success.
  if (::bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(ListenFd_, 64) != 0 ||
      ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(WakePipe_, O_CLOEXEC) != 0) {
    ::close(ListenFd_);
    ListenFd_ = -1;
    return 0;
  }
  Port_ = ntohs(address.sin_port);
  // Cleared before the thread starts, so Start after an earlier Stop accepts connections again.
  Stopping_ = false;
  AcceptThread_ = std::thread([this] { AcceptLoop(); });
  return Port_;
}

void TServiceSim::Stop() {
  if (ListenFd_ < 0) return;
  Stopping_ = true;
  const char wake = 'x';
  // One byte on the wake pipe makes the accept thread's poll return even when no client connects.
  [[maybe_unused]] const ssize_t written = ::write(WakePipe_[1], &wake, 1);
  // The accept thread is joined first, so no connection can be added after the shutdown loop below
  // has run.
  if (AcceptThread_.joinable()) AcceptThread_.join();
  {
    std::lock_guard lock(Mutex_);
    for (const auto& connection : Connections_) {
      // shutdown, not close: it ends blocked recv, send and poll calls in connection threads,
      // while the descriptor stays owned by the reaper. Fd is read under Mutex_ because a
      // resetting thread closes its socket and sets -1 under the same lock.
      if (connection->Fd >= 0) ::shutdown(connection->Fd, SHUT_RDWR);
    }
  }
  // Joins every connection thread, finished or not, and then closes the descriptors still open.
  ReapFinished(true);
  ::close(ListenFd_);
  ::close(WakePipe_[0]);
  ::close(WakePipe_[1]);
  ListenFd_ = -1;
}

// Connections are moved out under the lock and joined outside it, because a connection thread may
// still need Mutex_ before it finishes, and joining while holding the lock would never return.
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
    // Fd is read only after the join, when no connection thread can change it any more.
    if (connection->Fd >= 0) ::close(connection->Fd);
  }
}

void TServiceSim::AcceptLoop() {
  while (!Stopping_.load()) {
    // Waits with no timeout on both the listener and the wake pipe.
    pollfd polled[2] = {{ListenFd_, POLLIN, 0}, {WakePipe_[0], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the loop without accepting.
    if (polled[1].revents != 0 || Stopping_.load()) return;
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Joins connections already done, so finished threads are joined no later than the next
    // accepted connection or Stop.
    ReapFinished(false);
    auto connection = std::make_unique<TConnection>();
    connection->Fd = fd;
    TConnection* raw = connection.get();
    // Mutex_ is held until raw->Thread is assigned, so Stop and ReapFinished, which take the same
    // lock, cannot join the std::thread before it is set.
    std::lock_guard lock(Mutex_);
    Connections_.push_back(std::move(connection));
    raw->Thread = std::thread([this, fd, raw] {
      if (Serve(fd)) {
        // A reset needs the last close of the socket, so it cannot wait for the reaping.
        Drain(fd, Stopping_);
        // Linger on with zero seconds turns the close below into an abortive one, which sends a
        // reset instead of a FIN.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        std::lock_guard lock(Mutex_);
        ::close(fd);
        // The -1 tells Stop and ReapFinished not to shut down or close a descriptor number that
        // the kernel may already have reused.
        raw->Fd = -1;
      } else {
        ::shutdown(fd, SHUT_WR);
      }
      // Set last, so the reaper picks up only a thread that has nothing left to do.
      raw->Done = true;
    });
  }
}

bool TServiceSim::Serve(int fd) {
  // The request head, up to its empty line.
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head; any body bytes after it are ignored.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Gives up without answering when the head grows past 65536 bytes, no data arrives for 10
    // seconds, or the server is stopping.
    if (head.size() > 65536 || ::poll(&p, 1, 10000) <= 0 || Stopping_.load()) return false;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // Recorded before the line is checked, so malformed request lines also appear in RequestLines.
  const std::string requestLine = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(Mutex_);
    Requests_.push_back(requestLine);
  }
  const std::size_t space1 = requestLine.find(' ');
  // Example: "GET /pliki/x HTTP/1.1" gives method GET and target /pliki/x; a line with fewer than
  // two spaces gets 400.
  const std::size_t space2 = requestLine.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) {
    SendText(fd, Response(400, "Bad Request", "", HtmlPage("400", "Bad request")));
    return false;
  }
  const std::string method = requestLine.substr(0, space1);
  // A HEAD request gets the same status and headers as GET; reply cuts the text after the blank
  // line.
  const bool head_only = method == "HEAD";
  std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  const std::string host = HeaderValue(head, "Host");
  // The match is a substring test on the whole Cookie header.
  const bool hasSession = HeaderValue(head, "Cookie").find("sesja=" + Cookie_) != std::string::npos;
  const auto reply = [&](const std::string& text) {
    // find + 4 keeps everything through the blank line; every text passed to reply contains one.
    SendText(fd, head_only ? text.substr(0, text.find("\r\n\r\n") + 4) : text);
  };

  // A file page: /audio/KEY/Title or /film/KEY/Title.
  for (std::string_view kind : {"/audio/", "/film/"}) {
    if (target.rfind(kind, 0) != 0) continue;
    // Keys may hold slashes: the longest known run of whole segments after the kind.
    std::string key;
    TFile file;
    bool found = false;
    // Tries the longest candidate first: /audio/a/b/Title looks up "a/b", then "a". The last
    // segment is the title and is never part of a key, and end > kind.size() keeps the key
    // non-empty, so a target with no title segment finds nothing.
    for (std::size_t end = target.rfind('/');
         !found && end != std::string::npos && end > kind.size();
         end = target.rfind('/', end - 1)) {
      key = target.substr(kind.size(), end - kind.size());
      found = Find(key, file);
    }
    // Both the normal page and the not-found page set the session cookie, and that cookie is what
    // opens the document and /pliki/ later.
    const std::string session = "Set-Cookie: sesja=" + Cookie_ + "; Path=/\r\n";
    if (!found) {
      // An unknown key still gets 200, with the not-found phrase in the page rather than a 404
      // status.
      reply(Response(200, "OK", session, HtmlPage("Kovaro", std::string(NotFoundPhrase))));
      return false;
    }
    // The page mode applies only to a found key; these answers do not set the session cookie.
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
  // Needs the fixed suffix plus at least one character between the prefix and the suffix.
  if (target.rfind(infoPrefix, 0) == 0 && target.size() > infoPrefix.size() + infoSuffix.size() &&
      target.compare(target.size() - infoSuffix.size(), infoSuffix.size(), infoSuffix) == 0) {
    const std::string rest =
        target.substr(infoPrefix.size(), target.size() - infoPrefix.size() - infoSuffix.size());
    // The last segment of what remains is the domain and is dropped, so keys with slashes keep
    // theirs. Example: /xml/plik/a/b/DOMAIN/undefined/undefined gives key "a/b"; with no slash
    // left, the whole rest is the key.
    const std::size_t domainSlash = rest.rfind('/');
    const std::string key = domainSlash == std::string::npos ? rest : rest.substr(0, domainSlash);
    TFile file;
    // The session is checked before the lookup, so a request without a session gets 403 even for
    // an unknown key.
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
        // The whole document is replaced by an HTML fragment, still sent as 200 with the text/xml
        // type.
        xml = "<html><body><p>Awaria<br></body></html>\n";
      } else {
        xml += "  <File>\n    <name>" + key + "</name>\n    <size>" + std::to_string(file.Size) +
               "</size>\n    <storeIds>\n";
        if (mode != TInfoMode::NoAddress) {
          // Without a set address, the document points to this server's /pliki/KEY under the
          // request's own Host header, so it reaches whatever host and port the client used.
          const std::string address =
              file.Address.empty() ? "http://" + host + "/pliki/" + key : file.Address;
          xml += "      <fileid>" + XmlEscaped(address) + "</fileid>\n";
        }
        xml += "    </storeIds>\n  </File>\n</Response>\n";
      }
    }
    // Built by hand instead of with Response because of the XML content type.
    std::string text = "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
    text += "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
    reply(text);
    return false;
  }

  // The file: /pliki/KEY with the service's session, or /bezposrednio/NAME without one.
  constexpr std::string_view filePrefix = "/pliki/";
  constexpr std::string_view directPrefix = "/bezposrednio/";
  const bool direct = target.rfind(directPrefix, 0) == 0;
  if (direct || target.rfind(filePrefix, 0) == 0) {
    if (!direct && !hasSession) {
      reply(Response(403, "Forbidden", "", HtmlPage("403", "Brak sesji")));
      return false;
    }
    // ServeFile's result goes straight back to the connection thread, where it decides between a
    // reset and an orderly close.
    return ServeFile(fd, head, target, direct ? directPrefix : filePrefix, head_only);
  }

  reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiej strony")));
  return false;
}

bool TServiceSim::ServeFile(int fd, const std::string& head, const std::string& target,
                            std::string_view prefix, bool head_only) {
  const auto reply = [&](const std::string& text) {
    SendText(fd, head_only ? text.substr(0, text.find("\r\n\r\n") + 4) : text);
  };
  // "krok=N" marks the steps of a redirection; a direct file's other parameters choose its key
  // and the names its answer gives, and go along with each step.
  const std::size_t query = target.find('?');
  const std::string path = target.substr(0, query);
  const std::string parameters = query == std::string::npos ? "" : target.substr(query + 1);
  // klucz takes precedence; otherwise the key is everything between the prefix and '?', slashes
  // included.
  std::string key = QueryValue(parameters, "klucz");
  if (key.empty()) key = path.substr(prefix.size());
  const std::string stepText = QueryValue(parameters, "krok");
  // A missing krok counts as step 1. atoi gives 0 for text that is not a number, and step 0 always
  // redirects, even for a file with no redirections, which sends one hop to krok=1.
  const int step = stepText.empty() ? 1 : std::atoi(stepText.c_str());
  const std::string options = WithoutStep(parameters);
  const std::string disposition = DispositionOf(parameters);
  TFile file;
  if (!Find(key, file)) {
    reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiego pliku")));
    return false;
  }
  const TFileMode mode = BehaviourOfKey(key).File;
  const int redirections = mode == TFileMode::Redirect          ? 1
                           : mode == TFileMode::DoubleRedirect  ? 2
                           : mode == TFileMode::ElevenRedirects ? 11
                                                                : 0;
  // Example for redirect2-: the first request (step 1) goes to ?krok=2, which goes to ?krok=3,
  // which is served. redirect11- makes 11 hops and is served at krok=12.
  if (step <= redirections) {
    // A relative address, with a misleading Content-Location before it.
    const std::string next = path + "?krok=" + std::to_string(step + 1) + options;
    std::string body = HtmlPage("302", "Przeniesiono: " + next);
    // The body is padded with spaces or cut to exactly 154 bytes; Response measures it afterwards,
    // so Content-Length stays right.
    body.resize(154, ' ');
    reply(Response(
        302, "Found",
        "Content-Location: " + std::string(prefix) + "zly-adres\r\nLocation: " + next + "\r\n",
        body));
    return false;
  }
  // Redirection steps returned above, so they are not recorded, but HEAD requests and the 404
  // answers of file404- keys are.
  const std::string range = HeaderValue(head, "Range");
  const std::size_t index = NoteFileRequest(key, range);
  const bool first = index == 0;
  if (mode == TFileMode::Missing) {
    reply(Response(404, "Not Found", "", HtmlPage("404", "Nie ma takiego pliku")));
    return false;
  }
  // Busy counts only answers already in SendBody, so a oneconn- request gets 503 only while
  // another answer of the same key is still streaming.
  if ((mode == TFileMode::BusyOnce && first) || (mode == TFileMode::OneConnection && Busy(key))) {
    reply(Response(503, "Service Unavailable", "", HtmlPage("503", "Serwer jest zajęty")));
    return false;
  }
  // Chunked answers use an HTTP/1.1 status line, which chunked framing requires, and never
  // announce a length, ranges or an ETag.
  const bool chunked = mode == TFileMode::Chunked || mode == TFileMode::SlowChunked;
  const bool hasLength = !chunked && mode != TFileMode::NoLength;
  const bool ranges = hasLength && mode != TFileMode::Cut && mode != TFileMode::Stall;
  // cut- breaks off every answer, while cutonce- and resetonce- break only the key's first file
  // request (index 0).
  const bool breaks = mode == TFileMode::Cut ||
                      (first && (mode == TFileMode::CutOnce || mode == TFileMode::ResetOnce));
  const std::string validator = "ETag: " + ValidatorOf(key, file.Size, file.Generation) + "\r\n";
  std::uint64_t from = 0;
  // last starts at the final byte, which is the end that "bytes=N-" keeps.
  std::uint64_t last = file.Size - 1;
  const bool whole =
      mode == TFileMode::WholeToRanges ||
      (mode == TFileMode::WholeToIfRange && !HeaderValue(head, "If-Range").empty()) ||
      (mode == TFileMode::WholeToSecond && index == 1);
  // The whole modes skip RangeOf, so from stays 0 and a full 200 goes out, while Accept-Ranges is
  // still advertised.
  const bool ranged = ranges && !whole && RangeOf(range, from, last);
  // Clamps an M past the end. Example: size 1000 with "bytes=900-2000" gives from 900, last 999,
  // length 100 and Content-Range bytes 900-999/1000.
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
  // /pliki/ answers are labelled audio/mpeg; direct answers are a plain octet stream.
  headers += prefix == "/pliki/" ? "Content-Type: audio/mpeg\r\n"
                                 : "Content-Type: application/octet-stream\r\n";
  headers += disposition;
  if (chunked) headers += "Transfer-Encoding: chunked\r\n";
  if (ranged) {
    headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" +
               std::to_string(file.Size) + "\r\n";
  }
  if (hasLength) headers += "Content-Length: " + std::to_string(length) + "\r\n";
  if (ranges) headers += "Accept-Ranges: bytes\r\n";
  if (hasLength) headers += validator;
  headers += "\r\n";
  // A failed header send or a HEAD request ends here, with no body and no reset.
  if (!SendText(fd, headers) || head_only) return false;
  const std::uint64_t cutAfter =
      Options_.CutAfter > 0 ? std::min(Options_.CutAfter, length) : PartialSize(length);
  const std::uint64_t count = breaks                     ? cutAfter
                              : mode == TFileMode::Stall ? PartialSize(length)
                                                         : length;
  // Raised before the body and lowered after it, including any stall, so oneconn- requests get 503
  // for the whole time.
  SetSending(key, +1);
  // A stalled transfer keeps the connection open and silent until the peer gives up.
  if (SendBody(fd, key, file, from, count, mode) && mode == TFileMode::Stall) {
    Pause(fd, 24 * 3600 * 1000, Stopping_);
  }
  SetSending(key, -1);
  // Only the broken first answer of resetonce- asks Serve for a reset; cut- and cutonce- end with
  // an orderly close after fewer bytes than Content-Length.
  return breaks && mode == TFileMode::ResetOnce;
}

bool TServiceSim::SendBody(int fd, const std::string& key, const TFile& file, std::uint64_t offset,
                           std::uint64_t count, TFileMode mode) {
  const bool chunked = mode == TFileMode::Chunked || mode == TFileMode::SlowChunked;
  const bool slow = mode == TFileMode::Slow || mode == TFileMode::SlowChunked;
  // slow- and slowchunked- send Options_.SlowPiece bytes at a time, chunked- sends 50000-byte
  // chunks, and other modes send 1 MiB pieces.
  const std::size_t piece = slow                         ? Options_.SlowPiece
                            : mode == TFileMode::Chunked ? 50000
                                                         : 1 << 20;
  std::vector<char> buffer(piece);
  int source = -1;
  if (!file.Path.empty()) {
    source = ::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC);
    // A source that cannot be opened fails before any body byte is sent.
    if (source < 0) return false;
  }
  bool ok = true;
  for (std::uint64_t sent = 0; ok && sent < count;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, count - sent));
    // file.Generation comes from the caller's copy, so one answer never mixes the bytes of two
    // generations.
    if (!ReadContent(source, key, file.Generation, offset + sent, buffer.data(), n)) {
      ok = false;
      break;
    }
    std::uint64_t counted = 0;
    if (chunked) {
      char line[32];
      // The chunk size line is in hex: a piece of 50000 bytes is announced as "c350".
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      ok = SendText(fd, line) && SendAll(fd, buffer.data(), n, &counted) && SendText(fd, "\r\n");
    } else {
      ok = SendAll(fd, buffer.data(), n, &counted);
    }
    {
      std::lock_guard lock(Mutex_);
      // Bytes the kernel took are counted even when a send fails partway, so BodyBytesSent matches
      // what actually left.
      Files_[key].BodyBytes += counted;
    }
    sent += n;
    // The pause comes between pieces only, never after the last one.
    if (ok && slow && sent < count) {
      ok = Pause(fd, Options_.SlowPauseMs, Stopping_);
    }
  }
  if (source >= 0) ::close(source);
  // The terminating zero-size chunk is sent only after a complete body.
  if (ok && chunked) ok = SendText(fd, "0\r\n\r\n");
  return ok;
}

}  // namespace kovaro::sim
