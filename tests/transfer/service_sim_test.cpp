#include "tools/service_sim/service_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kovaro::sim {
namespace {

// One raw exchange: the whole response as it came, up to the server's close.
std::string Fetch(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::string& cookie = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  std::string request =
      method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[65536];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, got);
  ::close(fd);
  return response;
}

std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}
std::string Body(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

std::string Generated(const std::string& key, std::size_t size) {
  std::string content(size, '\0');
  FillContent(key, 0, content.data(), size);
  return content;
}

class ServiceSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"song", "chunked-a", "nolength-a", "redirect-a", "redirect2-a", "cut-a",
                            "noaddr-a", "badxml-a", "page404-a", "file404-a"}) {
      sim.AddGenerated(key, 100000);
    }
    port = sim.Start(0);
    ASSERT_NE(port, 0);
    const std::string page = Fetch(port, "GET", "/audio/song/Moja_piosenka");
    const std::size_t at = page.find("sesja=");
    ASSERT_NE(at, std::string::npos);
    session = page.substr(at, page.find(';', at) - at);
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
  EXPECT_EQ(StatusLine(Fetch(port, "GET", target)), "HTTP/1.0 403 Forbidden");
  const std::string xml = Body(Fetch(port, "GET", target, session));
  EXPECT_NE(xml.find("<Response>"), std::string::npos);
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
  EXPECT_TRUE(sim.SetFileAddress("song", external));
  EXPECT_FALSE(sim.SetFileAddress("brak", external));
  const std::string xml = Body(Fetch(port, "GET", "/xml/plik/song/d/undefined/undefined", session));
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
  EXPECT_EQ(StatusLine(Fetch(port, "GET", "/pliki/song")), "HTTP/1.0 403 Forbidden");

  const std::string plain = Fetch(port, "GET", "/pliki/song", session);
  EXPECT_NE(plain.find("Content-Length: 100000\r\n"), std::string::npos);
  EXPECT_EQ(Body(plain), content);

  const std::string noLength = Fetch(port, "GET", "/pliki/nolength-a", session);
  EXPECT_EQ(noLength.find("Content-Length"), std::string::npos);
  EXPECT_EQ(Body(noLength), Generated("nolength-a", 100000));

  // Chunks of 50000 bytes (hexadecimal c350), then the last empty chunk.
  const std::string chunked = Body(Fetch(port, "GET", "/pliki/chunked-a", session));
  const std::string expected = Generated("chunked-a", 100000);
  EXPECT_EQ(chunked, "c350\r\n" + expected.substr(0, 50000) + "\r\nc350\r\n" +
                         expected.substr(50000) + "\r\n0\r\n\r\n");

  const std::string cut = Fetch(port, "GET", "/pliki/cut-a", session);
  EXPECT_NE(cut.find("Content-Length: 100000\r\n"), std::string::npos);
  EXPECT_EQ(Body(cut), Generated("cut-a", PartialSize(100000)));

  EXPECT_EQ(Body(Fetch(port, "HEAD", "/pliki/song", session)), "");
  EXPECT_EQ(StatusLine(Fetch(port, "GET", "/pliki/file404-a", session)), "HTTP/1.0 404 Not Found");
}

TEST_F(ServiceSimTest, RedirectionsLeadToTheFile) {
  const std::string first = Fetch(port, "GET", "/pliki/redirect-a", session);
  EXPECT_EQ(StatusLine(first), "HTTP/1.0 302 Found");
  EXPECT_NE(
      first.find("Content-Location: /pliki/zly-adres\r\nLocation: /pliki/redirect-a?krok=2\r\n"),
      std::string::npos);
  EXPECT_EQ(Body(first).size(), 154u);
  EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/redirect-a?krok=2", session)),
            Generated("redirect-a", 100000));

  EXPECT_EQ(StatusLine(Fetch(port, "GET", "/pliki/redirect2-a?krok=2", session)),
            "HTTP/1.0 302 Found");
  EXPECT_EQ(Body(Fetch(port, "GET", "/pliki/redirect2-a?krok=3", session)),
            Generated("redirect2-a", 100000));

  const auto lines = sim.RequestLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "GET /pliki/redirect2-a?krok=3 HTTP/1.0");
}

TEST(FillContent, SameBytesWhateverTheSplit) {
  const std::string whole = Generated("klucz", 1000);
  std::string pieces(1000, '\0');
  for (std::size_t at = 0; at < 1000; at += 13) {
    FillContent("klucz", at, pieces.data() + at, std::min<std::size_t>(13, 1000 - at));
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_NE(Generated("inny", 1000), whole);
}

}  // namespace
}  // namespace kovaro::sim
