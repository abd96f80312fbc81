/*
 * Drives the service simulator over real loopback TCP connections with hand-built HTTP/1.0
 * requests and checks the raw answers byte for byte. Fetch sends one request and reads until the
 * server closes, optionally recording how the read ended; StatusLine, Header and Body then split
 * that text. The fixture adds 100000-byte generated files under keys whose names pick a behaviour,
 * starts the simulator on a port it chooses, and takes a session cookie from a file page for the
 * file and information requests that follow. Tests outside the fixture build their own simulator
 * from a folder or with options.
 */
#include "tools/service_sim/service_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace kovaro::sim {
namespace {

// Filled by Fetch only when the caller passes it, so a test can tell a clean end of the response
// from a reset or a read that timed out.
struct TEnding {
  // errno of the read that ended the response: 0 for an orderly close, ECONNRESET for a reset,
  // EAGAIN when the receive time limit ran out.
  int Error = 0;
};

// One raw exchange: the whole response as it came, up to the server's close. extraLines are
// header lines, each ending in CRLF; timeoutMs > 0 limits every read.
std::string Fetch(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::string& cookie = {}, const std::string& extraLines = {},
                  TEnding* ending = nullptr, int timeoutMs = 0) {
  // Each call opens a new connection to the loopback address and sends exactly one request;
  // nothing is reused between calls.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // A refused connection yields an empty response, so the status comparison in the calling test
    // fails instead of hanging.
    return {};
  }
  // The request is HTTP/1.0, and the loop below takes everything up to the server's close as the
  // response, so Fetch depends on the simulator closing after each answer.
  std::string request =
      method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  // extraLines must already end in CRLF; the CRLF added here is the blank line that ends the
  // header, e.g. RangeFrom(10) puts its Range line right before it.
  request += extraLines + "\r\n";
  if (timeoutMs > 0) {
    // Splits milliseconds into seconds and microseconds: 300 becomes {0, 300000} and 1500 becomes
    // {1, 500000}. With the option set, a recv that waits that long fails instead of blocking.
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  // Answers are larger than one buffer when a 100000-byte file comes with its header, so the loop
  // appends each piece until recv returns 0 or less.
  char buffer[65536];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, got);
  // recv returns 0 on an orderly close and -1 with errno set on a reset or an expired receive
  // limit; errno is read here, before close can overwrite it.
  if (ending != nullptr) ending->Error = got < 0 ? errno : 0;
  ::close(fd);
  return response;
}

// Text before the first CRLF, or the whole response when it has none.
std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}
// Text after the first blank line; for a HEAD answer this is empty.
std::string Body(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

// Expected bytes of a generated file: what FillContent yields for the key starting at offset 0,
// which the tests compare with what the simulator serves.
std::string Generated(const std::string& key, std::size_t size) {
  std::string content(size, '\0');
  FillContent(key, 0, content.data(), size);
  return content;
}

// The value of a response's header line, "" when it has none.
std::string Header(const std::string& response, const std::string& name) {
  // The head keeps the CRLF of its last line, so every header line, the last one included, ends in
  // CRLF for the search that cuts the value.
  const std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
  // Searching for CRLF, the name and a colon-space matches only a whole name at the start of a
  // line and never the status line; the match is case-sensitive.
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the leading CRLF and the colon-space, two bytes each: for ETag the value starts eight
  // bytes after the match.
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

// The session cookie ("sesja=...") that a file page hands out.
std::string SessionOf(std::uint16_t port, const std::string& key) {
  const std::string page = Fetch(port, "GET", "/audio/" + key + "/Tytul");
  const std::size_t at = page.find("sesja=");
  // The cookie runs from its name up to the next semicolon, so anything after it is dropped:
  // sesja=X followed by a semicolon and attributes yields just sesja=X.
  return at == std::string::npos ? std::string() : page.substr(at, page.find(';', at) - at);
}

std::string RangeFrom(std::uint64_t from) {
  // An open-ended range line: RangeFrom(50000) asks for bytes 50000 up to the end.
  return "Range: bytes=" + std::to_string(from) + "-\r\n";
}

class ServiceSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each key gets 100000 generated bytes; the tests rely on the key's name to pick how the
    // simulator answers, e.g. cut-a sends only part of its body and chunked-a uses chunked
    // framing.
    for (const char* key : {"song", "chunked-a", "nolength-a", "redirect-a", "redirect2-a", "cut-a",
                            "noaddr-a", "badxml-a", "page404-a", "file404-a", "slow-a", "stall-a",
                            "cutonce-a", "resetonce-a", "busyonce-a"}) {
      sim.AddGenerated(key, 100000);
    }
    // Port 0 lets Start choose a port, and the one it returns is used by all requests; the
    // assertion treats a returned 0 as a failed start.
    port = sim.Start(0);
    ASSERT_NE(port, 0);
    // The cookie comes from the page of song and goes with the file and information requests of
    // the tests; without it those requests answer 403.
    session = SessionOf(port, "song");
    ASSERT_FALSE(session.empty());
  }

  TServiceSim sim;
  std::uint16_t port = 0;
  std::string session;
};

TEST_F(ServiceSimTest, PagesAnswerByKey) {
  struct Case {
    const char* target;
    const char* status;
    bool phrase;
  };
  // phrase says whether NotFoundPhrase appears: an unknown key still gets a 200 page carrying it,
  // page404-a a 404 with it, and an unrouted path a 404 without it. The film prefix and a trailing
  // slash answer like the plain page.
  const Case cases[] = {
      {"/audio/song/Tytul", "HTTP/1.0 200 OK", false},
      {"/film/song/Tytul", "HTTP/1.0 200 OK", false},
      {"/audio/song/Tytul/", "HTTP/1.0 200 OK", false},
      {"/audio/unknown/Tytul", "HTTP/1.0 200 OK", true},
      {"/audio/page404-a/Tytul", "HTTP/1.0 404 Not Found", true},
      {"/nothing", "HTTP/1.0 404 Not Found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string response = Fetch(port, "GET", c.target);
    EXPECT_EQ(StatusLine(response), c.status);
    EXPECT_EQ(response.find(NotFoundPhrase) != std::string::npos, c.phrase);
  }
}

TEST_F(ServiceSimTest, InformationDocumentNeedsTheSessionAndCarriesTheAddress) {
  const std::string target =
      "/xml/plik/song/0.0.1:" + std::to_string(port) + "/undefined/undefined";
  // Without the session cookie the information document is refused with 403.
  EXPECT_EQ(StatusLine(Fetch(port, "GET", target)), "HTTP/1.0 403 Forbidden");
  const std::string xml = Body(Fetch(port, "GET", target, session));
  EXPECT_NE(xml.find("<Response>"), std::string::npos);
  // With the cookie, fileid points back at the simulator's own /pliki/ address for the key, built
  // from the loopback address and the port.
  EXPECT_NE(xml.find("<fileid>http://127.0.0.1:" + std::to_string(port) + "/pliki/song</fileid>"),
            std::string::npos);
  const std::string none =
      Body(Fetch(port, "GET", "/xml/plik/noaddr-a/d/undefined/undefined", session));
  EXPECT_NE(none.find("<storeIds>"), std::string::npos);
  EXPECT_EQ(none.find("fileid"), std::string::npos);
  EXPECT_EQ(Body(Fetch(port, "GET", "/xml/plik/badxml-a/d/undefined/undefined", session))
                .find("<Response>"),
            std::string::npos);
}

TEST_F(ServiceSimTest, FileAddressMayPointElsewhere) {
  const std::string external = "http://127.0.0.1:9/zrodlo?a=1&b=<2>";
  // SetFileAddress returns false for a key that was never added, here brak.
  EXPECT_TRUE(sim.SetFileAddress("song", external));
  EXPECT_FALSE(sim.SetFileAddress("brak", external));
  const std::string xml = Body(Fetch(port, "GET", "/xml/plik/song/d/undefined/undefined", session));
  // The stored address is escaped for XML: the ampersand becomes &amp; and the angle brackets &lt;
  // and &gt;.
  EXPECT_NE(xml.find("<fileid>http://127.0.0.1:9/zrodlo?a=1&amp;b=&lt;2&gt;</fileid>"),
            std::string::npos);
  EXPECT_EQ(xml.find("/pliki/"), std::string::npos);
  // Other keys keep the simulator's own address.
  EXPECT_NE(Body(Fetch(port, "GET", "/xml/plik/chunked-a/d/undefined/undefined", session))
                .find("/pliki/chunked-a</fileid>"),
            std::string::npos);
}

TEST_F(ServiceSimTest, FileFramings) {
  const std::string content = Generated("song", 100000);
  // A file request without the session is refused and sends no body bytes, which is why the count
  // for song below is exactly 100000.
  EXPECT_EQ(StatusLine(Fetch(port, "GET", "/pliki/song")), "HTTP/1.0 403 Forbidden");

  const std::string plain = Fetch(port, "GET", "/pliki/song", session);
  EXPECT_NE(plain.find("Content-Length: 100000\r\n"), std::string::npos);
  EXPECT_EQ(Body(plain), content);

  // nolength-a omits Content-Length and ends its body by closing the connection.
  const std::string noLength = Fetch(port, "GET", "/pliki/nolength-a", session);
  EXPECT_EQ(noLength.find("Content-Length"), std::string::npos);
  EXPECT_EQ(Body(noLength), Generated("nolength-a", 100000));

  // Chunks of 50000 bytes (hexadecimal c350), then the last empty chunk.
  const std::string chunked = Body(Fetch(port, "GET", "/pliki/chunked-a", session));
  const std::string expected = Generated("chunked-a", 100000);
  // 100000 bytes are sent as two chunks of 50000 each, then the zero-size chunk and the empty line
  // that ends the body.
  EXPECT_EQ(chunked, "c350\r\n" + expected.substr(0, 50000) + "\r\nc350\r\n" +
                         expected.substr(50000) + "\r\n0\r\n\r\n");

  const std::string cut = Fetch(port, "GET", "/pliki/cut-a", session);
  EXPECT_NE(cut.find("Content-Length: 100000\r\n"), std::string::npos);
  // cut-a announces the full 100000 bytes but closes after PartialSize(100000) of them.
  EXPECT_EQ(Body(cut), Generated("cut-a", PartialSize(100000)));

  EXPECT_EQ(Body(Fetch(port, "HEAD", "/pliki/song", session)), "");
  EXPECT_EQ(StatusLine(Fetch(port, "GET", "/pliki/file404-a", session)), "HTTP/1.0 404 Not Found");

  // Only body bytes of the file count: no chunk framing, nothing for a HEAD.
  EXPECT_EQ(sim.BodyBytesSent("song"), 100000u);
  EXPECT_EQ(sim.BodyBytesSent("chunked-a"), 100000u);
  EXPECT_EQ(sim.BodyBytesSent("cut-a"), PartialSize(100000));
  // A key that was never added has no count and reads as 0.
  EXPECT_EQ(sim.BodyBytesSent("unknown"), 0u);
}

TEST_F(ServiceSimTest, RangeFromAnOffset) {
  const std::string song = Generated("song", 100000);
  struct Case {
    std::string target;
    std::string range;
    std::string status;
    std::string contentRange;
    std::string contentLength;
    std::string body;
  };
  const std::string whole = "HTTP/1.0 200 OK";
  const std::string partial = "HTTP/1.0 206 Partial Content";
  const Case cases[] = {
      {"song", "bytes=40000-", partial, "bytes 40000-99999/100000", "60000", song.substr(40000)},
      {"song", "bytes=99999-", partial, "bytes 99999-99999/100000", "1", song.substr(99999)},
      {"song", "bytes=0-", partial, "bytes 0-99999/100000", "100000", song},
      {"slow-a", "bytes=90000-", partial, "bytes 90000-99999/100000", "10000",
       Generated("slow-a", 100000).substr(90000)},
      {"redirect-a?krok=2", "bytes=70000-", partial, "bytes 70000-99999/100000", "30000",
       Generated("redirect-a", 100000).substr(70000)},
      {"song", "bytes=100000-", "HTTP/1.0 416 Range Not Satisfiable", "bytes */100000", "0", ""},
      {"song", "bytes=18446744073709551615-", "HTTP/1.0 416 Range Not Satisfiable",
       "bytes */100000", "0", ""},
      {"song", "bytes=10-20", partial, "bytes 10-20/100000", "11", song.substr(10, 11)},
      {"song", "bytes=99990-200000", partial, "bytes 99990-99999/100000", "10", song.substr(99990)},
      // Other forms are answered whole.
      {"song", "bytes=20-10", whole, "", "100000", song},
      {"song", "bytes=-500", whole, "", "100000", song},
      {"song", "bytes=5-,10-", whole, "", "100000", song},
      // Files that always come whole.
      {"nolength-a", "bytes=10-", whole, "", "", Generated("nolength-a", 100000)},
      {"cut-a", "bytes=10-", whole, "", "100000", Generated("cut-a", PartialSize(100000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.range);
    const std::string response =
        Fetch(port, "GET", "/pliki/" + c.target, session, "Range: " + c.range + "\r\n");
    EXPECT_EQ(StatusLine(response), c.status);
    // Header gives an empty string for a missing line, so an empty expected value means the header
    // must be absent, as with Content-Length for nolength-a.
    EXPECT_EQ(Header(response, "Content-Range"), c.contentRange);
    EXPECT_EQ(Header(response, "Content-Length"), c.contentLength);
    EXPECT_EQ(Body(response), c.body);
  }
  // The chunked file ignores the range: it answers 200 with an HTTP/1.1 status line and no
  // Content-Range.
  const std::string chunked = Fetch(port, "GET", "/pliki/chunked-a", session, RangeFrom(10));
  EXPECT_EQ(StatusLine(chunked), "HTTP/1.1 200 OK");
  EXPECT_EQ(Header(chunked, "Content-Range"), "");
}

TEST_F(ServiceSimTest, ChangedFileHasAnotherValidatorAndOtherBytes) {
  const std::string before = Fetch(port, "GET", "/pliki/song", session);
  const std::string validator = Header(before, "ETag");
  // More than two characters means a quoted value with at least one character between the quotes.
  ASSERT_GT(validator.size(), 2u);
  EXPECT_EQ(validator.front(), '"');
  EXPECT_EQ(validator.back(), '"');
  EXPECT_EQ(validator, sim.Validator("song"));
  // Each key has its own validator, while the file without a length and the chunked file send
  // none.
  EXPECT_NE(Header(Fetch(port, "GET", "/pliki/cut-a", session), "ETag"), validator);
  EXPECT_EQ(Header(Fetch(port, "GET", "/pliki/nolength-a", session), "ETag"), "");
  EXPECT_EQ(Header(Fetch(port, "GET", "/pliki/chunked-a", session), "ETag"), "");

  std::string content(100000, '\0');
  // Content reads the key's current bytes from any offset; before a change they equal what was
  // served.
  ASSERT_TRUE(sim.Content("song", 0, content.data(), content.size()));
  EXPECT_EQ(content, Body(before));

  // ChangeFile refuses a key that was never added.
  EXPECT_FALSE(sim.ChangeFile("unknown"));
  ASSERT_TRUE(sim.ChangeFile("song"));
  const std::string after = Fetch(port, "GET", "/pliki/song", session);
  EXPECT_NE(Header(after, "ETag"), validator);
  EXPECT_EQ(Header(after, "ETag"), sim.Validator("song"));
  ASSERT_TRUE(sim.Content("song", 0, content.data(), content.size()));
  EXPECT_EQ(Body(after), content);
  // Comparing the first 64 bytes shows that the change reaches the very start of the file.
  EXPECT_NE(Body(after).substr(0, 64), Body(before).substr(0, 64));
  // A ranged request after the change serves the new generation from offset 50000, with the same
  // validator as the full answer.
  const std::string rest = Fetch(port, "GET", "/pliki/song", session, RangeFrom(50000));
  EXPECT_EQ(Header(rest, "ETag"), Header(after, "ETag"));
  EXPECT_EQ(Body(rest), content.substr(50000));

  // A second change is yet another generation.
  ASSERT_TRUE(sim.ChangeFile("song"));
  // A HEAD answer is enough to read the validator.
  const std::string third = Header(Fetch(port, "HEAD", "/pliki/song", session), "ETag");
  EXPECT_NE(third, validator);
  EXPECT_NE(third, Header(after, "ETag"));
}

TEST(ServiceSimFolder, ChangedFolderFileHasOtherBytes) {
  // mkdtemp replaces the six X characters and creates a fresh directory, so runs do not share
  // files.
  char folder[] = "/tmp/kovaro-sim-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/nagranie.mp3";
  const std::string original(5000, 'a');
  // The folder holds one 5000-byte file of a single repeated letter; AddFolder makes its file name
  // the key used below.
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(original.data(), 1, original.size(), out);
    std::fclose(out);
  }
  TServiceSim sim;
  ASSERT_TRUE(sim.AddFolder(folder));
  const std::uint16_t port = sim.Start(0);
  const std::string session = SessionOf(port, "nagranie.mp3");
  const std::string before = Fetch(port, "GET", "/pliki/nagranie.mp3", session);
  EXPECT_EQ(Body(before), original);
  ASSERT_TRUE(sim.ChangeFile("nagranie.mp3"));
  // A range from 1000 on a 5000-byte file leaves 4000 bytes, the size of the buffer that Content
  // fills from the same offset.
  const std::string after = Fetch(port, "GET", "/pliki/nagranie.mp3", session, RangeFrom(1000));
  std::string changed(4000, '\0');
  ASSERT_TRUE(sim.Content("nagranie.mp3", 1000, changed.data(), changed.size()));
  EXPECT_EQ(Body(after), changed);
  // The changed bytes from offset 1000 on must differ from the letters written to the file.
  EXPECT_NE(changed, original.substr(1000));
  EXPECT_NE(Header(after, "ETag"), Header(before, "ETag"));
  std::remove(path.c_str());
  ::rmdir(folder);
}

// The first file request misbehaves; a resume from what arrived then completes the file.
TEST_F(ServiceSimTest, FaultsThatPassMisbehaveOnlyOnce) {
  struct Case {
    std::string key;
    std::string status;
    int error;
    std::uint64_t received;
  };
  // received is both the body length the first answer carries and the offset the resume asks for;
  // the busy answer carries no file bytes, so its resume starts at 0 and still gets 206.
  const Case cases[] = {
      {"cutonce-a", "HTTP/1.0 200 OK", 0, PartialSize(100000)},
      {"resetonce-a", "HTTP/1.0 200 OK", ECONNRESET, PartialSize(100000)},
      {"busyonce-a", "HTTP/1.0 503 Service Unavailable", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string content = Generated(c.key, 100000);
    TEnding ending;
    const std::string first = Fetch(port, "GET", "/pliki/" + c.key, session, {}, &ending);
    EXPECT_EQ(StatusLine(first), c.status);
    // cutonce-a closes cleanly after the partial body, while resetonce-a ends with a connection
    // reset.
    EXPECT_EQ(ending.Error, c.error);
    if (c.received > 0) {
      EXPECT_EQ(Header(first, "Content-Length"), "100000");
      EXPECT_EQ(Body(first), content.substr(0, c.received));
    } else {
      // The 503 answer has a body of its own, whose length matches its Content-Length.
      EXPECT_EQ(Header(first, "Content-Length"), std::to_string(Body(first).size()));
    }
    const std::string second =
        Fetch(port, "GET", "/pliki/" + c.key, session, RangeFrom(c.received), &ending);
    EXPECT_EQ(StatusLine(second), "HTTP/1.0 206 Partial Content");
    EXPECT_EQ(ending.Error, 0);
    EXPECT_EQ(Body(second), content.substr(c.received));
    EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/" + c.key, session)), content);
    // Each case ends at 200000: the partial first answer plus the resumed rest make 100000, and
    // the final full answer adds another 100000, while the 503 body adds nothing.
    EXPECT_EQ(sim.BodyBytesSent(c.key), 200000u);
    // One Range value per file request, in order, empty where none was sent.
    EXPECT_EQ(sim.FileRangeHeaders(c.key),
              (std::vector<std::string>{"", "bytes=" + std::to_string(c.received) + "-", ""}));
  }
}

TEST_F(ServiceSimTest, PermanentFaultsStayOnEveryRequest) {
  // Two rounds show that each of these faults comes back on a later request.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/cut-a", session)),
              Generated("cut-a", PartialSize(100000)));
    EXPECT_EQ(StatusLine(Fetch(port, "GET", "/pliki/file404-a", session)),
              "HTTP/1.0 404 Not Found");
    TEnding ending;
    const std::string stalled =
        Fetch(port, "GET", "/pliki/stall-a", session, RangeFrom(1000), &ending, 300);
    EXPECT_EQ(StatusLine(stalled), "HTTP/1.0 200 OK");
    EXPECT_EQ(Body(stalled), Generated("stall-a", PartialSize(100000)));
    // Both values are accepted because a timed-out recv may report either one.
    EXPECT_TRUE(ending.Error == EAGAIN || ending.Error == EWOULDBLOCK) << ending.Error;
  }
}

// CutAfter places the break; a break in a ranged answer counts from the range's start.
TEST(ServiceSimCutAfter, BreaksAfterTheGivenBodyBytes) {
  TSimOptions options;
  // CutAfter sets where the cut and once-only faults break: after 1000 body bytes here rather than
  // after PartialSize.
  options.CutAfter = 1000;
  TServiceSim sim(options);
  for (const char* key : {"cut-b", "cutonce-b", "resetonce-b"}) sim.AddGenerated(key, 100000);
  const std::uint16_t port = sim.Start(0);
  const std::string session = SessionOf(port, "cut-b");
  EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/cut-b", session)), Generated("cut-b", 1000));
  for (const std::string key : {"cutonce-b", "resetonce-b"}) {
    SCOPED_TRACE(key);
    const std::string content = Generated(key, 100000);
    TEnding ending;
    const std::string first =
        Fetch(port, "GET", "/pliki/" + key, session, RangeFrom(50000), &ending);
    EXPECT_EQ(StatusLine(first), "HTTP/1.0 206 Partial Content");
    EXPECT_EQ(Header(first, "Content-Length"), "50000");
    EXPECT_EQ(Body(first), content.substr(50000, 1000));
    EXPECT_EQ(ending.Error, key == "resetonce-b" ? ECONNRESET : 0);
    EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/" + key, session, RangeFrom(51000))),
              content.substr(51000));
    // The 1000 bytes of the broken answer plus the 49000 of the resume at 51000 make 50000.
    EXPECT_EQ(sim.BodyBytesSent(key), 50000u);
  }
}

TEST_F(ServiceSimTest, RedirectionsLeadToTheFile) {
  const std::string first = Fetch(port, "GET", "/pliki/redirect-a", session);
  EXPECT_EQ(StatusLine(first), "HTTP/1.0 302 Found");
  // Content-Location comes right before Location, and Location carries the query of the next step.
  EXPECT_NE(
      first.find("Content-Location: /pliki/zly-adres\r\nLocation: /pliki/redirect-a?krok=2\r\n"),
      std::string::npos);
  EXPECT_EQ(Body(first).size(), 154u);
  EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/redirect-a?krok=2", session)),
            Generated("redirect-a", 100000));

  // redirect2-a needs one more step: krok=2 still redirects and only krok=3 serves the file.
  EXPECT_EQ(StatusLine(Fetch(port, "GET", "/pliki/redirect2-a?krok=2", session)),
            "HTTP/1.0 302 Found");
  EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/redirect2-a?krok=3", session)),
            Generated("redirect2-a", 100000));

  // The last recorded request line is the final step, so RequestLines keeps them in order of
  // arrival.
  const auto lines = sim.RequestLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "GET /pliki/redirect2-a?krok=3 HTTP/1.0");
  // Steps of a redirection are not file requests.
  EXPECT_EQ(sim.FileRangeHeaders("redirect2-a").size(), 1u);
}

TEST(FillContent, SameBytesWhateverTheSplit) {
  const std::string whole = Generated("klucz", 1000);
  std::string pieces(1000, '\0');
  // Pieces of 13 bytes start at each multiple of 13, and the last starts at 988 with 12 bytes;
  // equal output shows that the bytes depend only on the key and the absolute offset.
  for (std::size_t at = 0; at < 1000; at += 13) {
    FillContent("klucz", at, pieces.data() + at, std::min<std::size_t>(13, 1000 - at));
  }
  EXPECT_EQ(pieces, whole);
  // Another key gives other bytes.
  EXPECT_NE(Generated("inny", 1000), whole);
}

}  // namespace
}  // namespace kovaro::sim
