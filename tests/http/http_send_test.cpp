// The client against a scripted loopback server: bytes on the wire, body framings, the block
// rule, status events, failures, a connection per request, cookies, Abort(), the body sink and
// the bounds on waits and on the document.
#include "http/http_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/status_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ShortTimeout = 400;

std::string Pattern(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = PatternByte(i);
  return bytes;
}

std::string LengthHead(std::size_t length, const std::string& status = "200 OK") {
  return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string HostPort(const TLoopbackServer& server) {
  return "127.0.0.1:" + std::to_string(server.Port());
}

TEST(HttpSend, EventsOfAGetWithALength) {
  const std::string body = Pattern(154);
  const std::string head =
      "HTTP/1.0 302 Found\r\nLocation: http://elsewhere.test/f\r\nContent-Length: 154\r\n\r\n";
  TLoopbackServer server(TScriptedReply().Pause(100).Send(head).Pause(100).Send(body));
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  http.SetUserAgent("Test/1");
  TStatusRecorder recorder(http);

  EXPECT_TRUE(http.SendRequest("GET", server.Url("/file")));

  const std::string request = server.Requests().at(0);
  const std::string hp = HostPort(server);
  EXPECT_EQ(recorder.Trace(), "SocketClose\nResolvingBegin " + hp + "\nResolvingEnd " + hp +
                                  "\nSocketCreate IPv4\nConnect " + hp + "\nWriteCount " +
                                  std::to_string(request.size()) + "\nCanRead\nReadCount " +
                                  std::to_string(head.size()) +
                                  "\nCanRead\nReadCount 154\nSocketClose\n");
  const auto& events = recorder.Events();
  ASSERT_EQ(events.size(), 11u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(events[i].DownloadSize, 0) << i;
  EXPECT_EQ(events[9].DownloadSize, 154);
  EXPECT_EQ(events[9].DocumentSize, 0u);
  EXPECT_EQ(events[10].DownloadSize, 154);
  EXPECT_EQ(events[10].DocumentSize, 154u);

  EXPECT_EQ(http.ResultCode(), 302);
  ASSERT_EQ(http.Headers().size(), 4u);
  EXPECT_EQ(http.Headers()[0], "HTTP/1.0 302 Found");
  EXPECT_EQ(http.Headers()[1], "Location: http://elsewhere.test/f");
  EXPECT_EQ(http.Headers()[3], "");
  EXPECT_EQ(http.Document().View(), body);
  EXPECT_EQ(http.Document().Position(), 0u);
  EXPECT_EQ(http.DownloadSize(), 154);
  EXPECT_EQ(http.BodyFraming(), bfLength);
  EXPECT_TRUE(http.BodyComplete());
}

TEST(HttpSend, BodyFramings) {
  struct Case {
    const char* name;
    std::string method;
    TScriptedReply reply;
    int code;
    TBodyFraming framing;
    std::string document;
    std::int64_t downloadSize;
  };
  const std::vector<Case> cases = {
      {"length", "GET", TScriptedReply().Send(LengthHead(5)).Send("hello"), 200, bfLength, "hello",
       5},
      {"chunked, two chunks", "GET",
       TScriptedReply()
           .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
           .Pause(20)
           .Send("7\r\nchunk-1\r\n")
           .Pause(20)
           .Send("3\r\nend\r\n0\r\n\r\n"),
       200, bfChunked, "chunk-1end", 3},
      {"until close", "GET",
       TScriptedReply().Send("HTTP/1.0 200 OK\r\n\r\n").Pause(20).Send("all of it"), 200,
       bfUntilClose, "all of it", 0},
      {"HEAD", "HEAD", TScriptedReply().Send(LengthHead(1000)), 200, bfNone, "", 0},
      {"204", "GET", TScriptedReply().Send("HTTP/1.0 204 No Content\r\n\r\n"), 204, bfNone, "", 0},
      {"304", "GET", TScriptedReply().Send(LengthHead(3, "304 Not Modified")), 304, bfNone, "", 0},
      {"length 0", "GET", TScriptedReply().Send(LengthHead(0)), 200, bfLength, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server(c.reply);
    THTTPSend http;
    http.SetTimeout(ShortTimeout);
    TStatusRecorder recorder(http);
    EXPECT_TRUE(http.SendRequest(c.method, server.Url()));
    EXPECT_EQ(http.ResultCode(), c.code);
    EXPECT_EQ(http.BodyFraming(), c.framing);
    EXPECT_TRUE(http.BodyComplete());
    EXPECT_EQ(http.Document().View(), c.document);
    EXPECT_EQ(http.DownloadSize(), c.downloadSize);
    EXPECT_EQ(server.Requests().at(0).substr(0, c.method.size() + 1), c.method + " ");
    ASSERT_FALSE(recorder.Events().empty());
    EXPECT_EQ(recorder.Events().back().Reason, HR_SocketClose);
    if (c.downloadSize == 0) {
      for (const TStatusEvent& event : recorder.Events()) EXPECT_EQ(event.DownloadSize, 0);
    }
  }
}

TEST(HttpSend, BodyWithoutLengthGrowsAfterEveryRead) {
  TLoopbackServer server(TScriptedReply()
                             .Send("HTTP/1.0 200 OK\r\n\r\n")
                             .Pause(100)
                             .Send("aaa")
                             .Pause(100)
                             .Send("bbbb"));
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  TStatusRecorder recorder(http);
  EXPECT_TRUE(http.SendRequest("GET", server.Url()));
  std::vector<std::size_t> seen;
  for (const TStatusEvent& event : recorder.Of(HR_ReadCount)) seen.push_back(event.DocumentSize);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 0, 3}));
  // The server's close is reported as an error, then the client closes.
  const auto& events = recorder.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].Reason, HR_Error);
  EXPECT_EQ(events.back().Reason, HR_SocketClose);
  EXPECT_EQ(events.back().DocumentSize, 7u);
  EXPECT_EQ(http.DownloadSize(), 0);
}

TEST(HttpSend, BytesBeyondTheLengthAreReadAndDroppedBeforeTheClose) {
  TLoopbackServer server(TScriptedReply().Send(LengthHead(5)).Pause(50).Send("helloEXTRA"));
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  TStatusRecorder recorder(http);
  EXPECT_TRUE(http.SendRequest("GET", server.Url()));
  EXPECT_EQ(http.Document().View(), "hello");
  const auto& events = recorder.Events();
  ASSERT_GE(events.size(), 3u);
  const TStatusEvent& drained = events[events.size() - 2];
  EXPECT_EQ(drained.Reason, HR_ReadCount);
  EXPECT_EQ(drained.Value, "5");
  EXPECT_EQ(drained.DocumentSize, 5u);
  EXPECT_EQ(events.back().Reason, HR_SocketClose);
}

// What a request leaves behind when it fails, row by row.
TEST(HttpSend, Failures) {
  const int closedPort = [] {
    TLoopbackServer probe{TScriptedReply()};
    return probe.Port();
  }();
  struct Case {
    const char* name;
    TScriptedReply reply;
    std::string url;  // empty or a path: on the server
    int code;
    std::vector<std::string> headers;  // "*": the request's own lines
    std::string document;
    std::int64_t downloadSize;
    bool closedAtEnd;
    bool cookieTaken;
  };
  const std::vector<std::string> requestLines = {"*"};
  const std::vector<Case> cases = {
      {"connection refused", TScriptedReply(),
       "http://127.0.0.1:" + std::to_string(closedPort) + "/", 500, requestLines, "old", 0, false,
       false},
      {"https", TScriptedReply(), "https://127.0.0.1/", 500, requestLines, "old", 0, false, false},
      {"unsafe host", TScriptedReply(), "http://127.0.0.1\r\nX-Injected:1/", 500, requestLines,
       "old", 0, false, false},
      // Far more request bytes than the socket buffers hold, to a server that reads none.
      {"sending the request fails", TScriptedReply().SkipRequest().Pause(5000),
       "/" + std::string(8 << 20, 'a'), 500, requestLines, "old", 0, false, false},
      {"silent server", TScriptedReply().Silence(), "", 0, {}, "\r\n", 0, false, false},
      {"closed before a status line", TScriptedReply(), "", 0, {}, "\r\n", 0, false, false},
      {"stopped inside the header lines",
       TScriptedReply()
           .Send("HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 9\r\n")
           .Silence(),
       "",
       200,
       {"HTTP/1.0 200 OK", "Set-Cookie: a=1", "Content-Length: 9", ""},
       "",
       0,
       false,
       false},
      {"stopped inside a body with a length",
       TScriptedReply()
           .Send("HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 70000\r\n\r\n")
           .SendPattern(65536 + 100)
           .Silence(),
       "",
       200,
       {"HTTP/1.0 200 OK", "Set-Cookie: a=1", "Content-Length: 70000", ""},
       Pattern(65536),
       70000,
       true,
       true},
      {"body without length ended by the timeout",
       TScriptedReply().Send("HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\n\r\nsome").Silence(),
       "",
       200,
       {"HTTP/1.0 200 OK", "Set-Cookie: a=1", ""},
       "some",
       0,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server(c.reply);
    THTTPSend http;
    http.SetTimeout(ShortTimeout);
    http.Document().Append("old", 3);
    TStatusRecorder recorder(http);
    const std::string url = c.url.empty()          ? server.Url()
                            : c.url.front() == '/' ? server.Url(c.url)
                                                   : c.url;

    EXPECT_FALSE(http.SendRequest("GET", url));
    EXPECT_EQ(http.ResultCode(), c.code);
    if (c.headers == requestLines) {
      ASSERT_FALSE(http.Headers().empty());
      EXPECT_EQ(http.Headers().front().substr(0, 4), "GET ");
      EXPECT_EQ(http.Headers().back(), "");
    } else {
      EXPECT_EQ(http.Headers(), c.headers);
    }
    EXPECT_EQ(http.Document().View(), c.document);
    EXPECT_EQ(http.DownloadSize(), c.downloadSize);
    EXPECT_FALSE(http.BodyComplete());
    EXPECT_EQ(http.Cookies(),
              c.cookieTaken ? std::vector<std::string>{"a=1"} : std::vector<std::string>{});
    ASSERT_FALSE(recorder.Events().empty());
    EXPECT_EQ(recorder.Events().back().Reason, c.closedAtEnd ? HR_SocketClose : HR_Error);
    EXPECT_FALSE(recorder.Of(HR_Error).empty());
    if (c.code == 500 && recorder.Of(HR_WriteCount).empty()) {
      EXPECT_TRUE(recorder.Of(HR_Connect).empty());
    }
  }
}

// Without a setting, a silent server holds the request for the default bound of one wait,
// measured from the request's last byte: not less, and not without end.
TEST(HttpSend, SilentServerEndsTheRequestAfterTheDefaultTimeout) {
  TLoopbackServer server(TScriptedReply().Silence());
  THTTPSend http;
  EXPECT_EQ(http.Timeout(), 5555);
  Clock::time_point sent, failed;
  int error = 0;
  http.Sock().SetOnStatus([&](TTCPBlockSocket* sock, THookSocketReason reason, const std::string&) {
    if (reason == HR_WriteCount) sent = Clock::now();
    if (reason == HR_Error && error == 0) {
      failed = Clock::now();
      error = sock->LastError();
    }
  });
  auto request =
      std::async(std::launch::async, [&] { return http.SendRequest("GET", server.Url()); });
  const bool ended =
      request.wait_for(std::chrono::milliseconds(5555 + 3000)) == std::future_status::ready;
  if (!ended) http.Abort();
  EXPECT_TRUE(ended) << "the request outlived its timeout";
  EXPECT_FALSE(request.get());
  EXPECT_EQ(error, ETIMEDOUT);
  ASSERT_NE(sent, Clock::time_point());
  EXPECT_GE(failed - sent, std::chrono::milliseconds(5555));
  EXPECT_EQ(http.ResultCode(), 0);
  EXPECT_EQ(http.Document().View(), "\r\n");
}

// A server that sends a little now and then, each piece well inside the timeout, is waited for
// only while the last window brought the floor's bytes; a steady one is never cut.
TEST(HttpSend, TrickleBelowTheMinimumRateEndsAsTimedOut) {
  TScriptedReply trickle = TScriptedReply().Send(LengthHead(100000));
  for (int i = 0; i < 100; ++i) trickle.Send("x").Pause(50);
  TScriptedReply steady = TScriptedReply().Send(LengthHead(20 * 2048));
  for (int i = 0; i < 20; ++i) steady.SendPattern(2048).Pause(50);
  struct Case {
    const char* name;
    TScriptedReply reply;
    bool complete;
  };
  for (const Case& c : {Case{"20 bytes a second", trickle, false},
                        Case{"40 KiB a second for a second", steady, true}}) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server(c.reply);
    THTTPSend http;
    http.SetTimeout(5000);
    http.SetMinimumRate(1000, 1024);
    const auto start = Clock::now();
    EXPECT_EQ(http.SendRequest("GET", server.Url()), c.complete);
    EXPECT_TRUE(http.StatusLineArrived());
    if (c.complete) {
      EXPECT_EQ(http.Document().Size(), 20u * 2048u);
    } else {
      EXPECT_EQ(http.FirstError(), ETIMEDOUT);
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    }
  }
}

// The minimum rate judges only time spent waiting for the server: a sink that holds a read
// longer than the window (a speed limit's turn) and a pause between two requests (waiting for a
// range) are no slow server.
TEST(HttpSend, TimeOutsideTheServerIsNotSlow) {
  constexpr int Window = 600;
  // Holds the first block as a speed limit's turn would; the bytes after it come later still.
  class THoldingSink final : public TBodySink {
   public:
    bool BeginBody(int, TBodyFraming, std::int64_t) override { return true; }
    int Write(const char*, std::size_t size) override {
      if (Written == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2 * Window));
      Written += size;
      return 0;
    }
    std::size_t Written = 0;
  };
  constexpr std::size_t Block = 65536;
  TLoopbackServer held(TScriptedReply()
                           .Send(LengthHead(2 * Block))
                           .SendPattern(Block)
                           .Pause(2 * Window + Window / 4)
                           .SendPattern(Block));
  THTTPSend http;
  http.SetTimeout(10000);
  http.SetMinimumRate(Window, 1024);
  THoldingSink sink;
  http.SetBodySink(&sink);
  EXPECT_TRUE(http.SendRequest("GET", held.Url()));
  EXPECT_EQ(sink.Written, 2 * Block);
  http.SetBodySink(nullptr);

  TLoopbackServer later(
      {TScriptedReply().Send(LengthHead(2048) + Pattern(2048)),
       TScriptedReply().Pause(Window / 4).Send(LengthHead(2048) + Pattern(2048))});
  http.SetMinimumRate(Window, 1024);
  ASSERT_TRUE(http.SendRequest("GET", later.Url()));
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * Window));
  EXPECT_TRUE(http.SendRequest("GET", later.Url()));
  EXPECT_EQ(http.FirstError(), 0);
  EXPECT_EQ(http.Document().Size(), 2048u);
}

// The first connection answers its request late and would take a second request: the next
// request must never be sent on it, nor read what it sends.
TEST(HttpSend, EveryRequestHasAConnectionOfItsOwn) {
  struct Case {
    const char* name;
    std::string early;  // what the first answer sends before the client gives up
  };
  const std::vector<Case> cases = {
      {"nothing arrived", ""},
      {"stopped inside the header lines", "HTTP/1.1 200 OK\r\nA: 1\r\n"},
  };
  const std::string late = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server({TScriptedReply().Send(c.early).ReadRequest().Send(late),
                            TScriptedReply().Send(LengthHead(2) + "ok")});
    THTTPSend http;
    http.SetTimeout(300);
    TStatusRecorder recorder(http);
    EXPECT_FALSE(http.SendRequest("GET", server.Url("/one")));
    recorder.Clear();
    EXPECT_TRUE(http.SendRequest("GET", server.Url("/two")));
    EXPECT_EQ(http.Document().View(), "ok");
    EXPECT_EQ(server.Connections(), 2u);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].substr(0, 9), "GET /two ");
    EXPECT_EQ(recorder.Events().front().Reason, HR_SocketClose);
    EXPECT_EQ(recorder.Of(HR_Connect).size(), 1u);
  }
}

// A resumed request asks for the rest only of the version it kept; both settings hold for later
// requests until changed, and If-Range never goes without a range.
TEST(HttpSend, RangeAndIfRangeAreKeptAcrossRequests) {
  TLoopbackServer server(TScriptedReply().Send(LengthHead(0)));
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  const auto lines = [&server](std::size_t i) {
    const std::string request = server.Requests().at(i);
    std::string found;
    for (const char* name : {"\r\nRange: ", "\r\nIf-Range: "}) {
      const auto at = request.find(name);
      if (at != std::string::npos)
        found += request.substr(at + 2, request.find("\r\n", at + 2) - at);
    }
    return found;
  };
  http.SetRangeFrom(1000);
  http.SetIfRange("\"etag-1\"");
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/a")));
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/b")));
  http.SetRangeFrom(-1);
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/c")));
  http.SetRangeFrom(5);
  http.SetIfRange("");
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/d")));
  EXPECT_EQ(lines(0), "Range: bytes=1000-\r\nIf-Range: \"etag-1\"\r\n");
  EXPECT_EQ(lines(1), lines(0));
  EXPECT_EQ(lines(2), "");
  EXPECT_EQ(lines(3), "Range: bytes=5-\r\n");
}

TEST(HttpSend, CookiesTravelWithLaterRequestsToTheHostThatSetThem) {
  TLoopbackServer server({
      TScriptedReply().Send(
          "HTTP/1.0 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 0\r\n\r\n"),
      TScriptedReply().Send(
          "HTTP/1.0 200 OK\r\nSet-Cookie: b=2\r\nSet-Cookie: A=\r\nContent-Length: 0\r\n\r\n"),
      TScriptedReply().Send(LengthHead(0)),
  });
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  http.SetUserAgent("Test/1");
  const std::string port = std::to_string(server.Port());
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/one")));
  EXPECT_EQ(http.Cookies(), std::vector<std::string>{"a=1"});
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/two")));
  EXPECT_EQ(http.Cookies(), std::vector<std::string>{"b=2"});
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/three")));
  EXPECT_TRUE(http.SendRequest("GET", "http://localhost:" + port + "/four"));

  const std::string common = "Connection: close\r\nAccept-Encoding: identity\r\n";
  const std::vector<std::string> expected = {
      "GET /one HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + common +
          "User-Agent: Test/1\r\n\r\n",
      "GET /two HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + common +
          "Cookie: a=1\r\nUser-Agent: Test/1\r\n\r\n",
      "GET /three HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + common +
          "Cookie: b=2\r\nUser-Agent: Test/1\r\n\r\n",
      "GET /four HTTP/1.1\r\nHost: localhost:" + port + "\r\n" + common +
          "User-Agent: Test/1\r\n\r\n",
  };
  EXPECT_EQ(server.Requests(), expected);
}

// Through a proxy: plain HTTP asks it with the absolute address, HTTPS asks it for a tunnel and
// nothing more (no cookie, no path); the proxy's login goes to the proxy only, and is never among
// the lines the client keeps. A tunnel refused is the proxy's refusal, with its code.
TEST(HttpSend, ProxyIsAskedAsProxiesAre) {
  TLoopbackServer proxy(
      {TScriptedReply().Send("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 2\r\n\r\nok"),
       TScriptedReply().Send(LengthHead(2) + "ok"),
       TScriptedReply().Send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Content-Length: 0\r\n\r\n")});
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  http.SetProxies({"http://u%40x:p@" + HostPort(proxy), HostPort(proxy), ""});
  EXPECT_TRUE(http.SendRequest("GET", "http://files.example/a/b.mp3?x=1#frag"));
  EXPECT_EQ(http.Document().View(), "ok");
  EXPECT_EQ(http.ProxyRefusal(), 0);
  EXPECT_TRUE(http.SendRequest("GET", "http://files.example:8080/c"));
  EXPECT_FALSE(http.SendRequest("GET", "https://files.example/d"));
  EXPECT_EQ(http.ProxyRefusal(), 407);
  EXPECT_TRUE(http.Connected());
  EXPECT_EQ(http.TlsFailure(), tlsNone);
  for (const std::string& line : http.Headers()) EXPECT_EQ(line.find("Proxy-"), std::string::npos);

  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string login = "Proxy-Authorization: Basic " + Base64("u@x:p") + "\r\n";
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET http://files.example:80/a/b.mp3?x=1 HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nHost: files.example\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find(login), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nCookie: s=1\r\n"), std::string::npos);
  EXPECT_EQ(requests[2].substr(0, requests[2].find("\r\n\r\n")),
            "CONNECT files.example:443 HTTP/1.1\r\nHost: files.example:443\r\nUser-Agent: " +
                http.UserAgent());
}

// The trace shows every head that went out and came back, a tunnel's too, with no secret in it:
// the cookie, the site's and the proxy's logins are masked in requests and answers alike.
TEST(HttpSend, TraceShowsHeadsWithSecretsMasked) {
  TLoopbackServer proxy(
      {TScriptedReply().Send(
           "HTTP/1.1 200 OK\r\nSet-Cookie: s=geheim\r\nContent-Length: 2\r\n\r\nok"),
       TScriptedReply().Send(LengthHead(2) + "ok"),
       TScriptedReply().Send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Content-Length: 0\r\n\r\n")});
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  const std::string login = "http://u:tajne@" + HostPort(proxy);
  http.SetProxies({login, login, ""});
  std::vector<std::string> heads;
  http.SetTrace([&heads](const std::string& head) { heads.push_back(head); });
  EXPECT_TRUE(http.SendRequest("GET", "http://jan:haslo@files.example/a"));
  EXPECT_TRUE(http.SendRequest("GET", "http://files.example/b"));
  EXPECT_FALSE(http.SendRequest("GET", "https://files.example/c"));

  ASSERT_EQ(heads.size(), 6u);
  const char* const starts[] = {"GET http://files.example:80/a HTTP/1.1\r\n",
                                "HTTP/1.1 200 OK\r\n",
                                "GET http://files.example:80/b HTTP/1.1\r\n",
                                "HTTP/1.0 200 OK\r\n",
                                "CONNECT files.example:443 HTTP/1.1\r\n",
                                "HTTP/1.1 407 Proxy Authentication Required\r\n"};
  for (std::size_t i = 0; i < heads.size(); ++i) {
    SCOPED_TRACE(heads[i]);
    EXPECT_EQ(heads[i].rfind(starts[i], 0), 0u);
    EXPECT_EQ(heads[i].find("\r\n\r\n"), heads[i].size() - 4);
    for (const std::string& secret :
         {std::string("geheim"), Base64("u:tajne"), Base64("jan:haslo"), std::string("s=")})
      EXPECT_EQ(heads[i].find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(heads[0].find("\r\nAuthorization: ***\r\n"), std::string::npos);
  EXPECT_NE(heads[0].find("\r\nProxy-Authorization: ***\r\n"), std::string::npos);
  EXPECT_NE(heads[1].find("\r\nSet-Cookie: ***\r\n"), std::string::npos);
  EXPECT_NE(heads[2].find("\r\nCookie: ***\r\n"), std::string::npos);
  EXPECT_NE(heads[4].find("\r\nProxy-Authorization: ***\r\n"), std::string::npos);
  // What went out is what the trace showed, the secrets apart.
  EXPECT_EQ(MaskedHead(proxy.Requests().at(1)), heads[2]);
}

// Which hosts no_proxy sends directly.
TEST(HttpSend, NoProxyListNamesHostsReachedDirectly) {
  struct Case {
    const char* List;
    const char* Host;
    const char* Port;
    bool Direct;
  };
  const Case cases[] = {
      {"", "a.example", "80", false},
      {"*", "a.example", "80", true},
      {"example", "a.example", "80", true},
      {".example", "a.example", "80", true},
      {"example", "example", "443", true},
      {"ample", "a.example", "80", false},
      {"EXAMPLE", "a.Example", "80", true},
      {"other, a.example", "a.example", "80", true},
      {"other a.example", "a.example", "80", true},
      {"a.example:8080", "a.example", "80", false},
      {"a.example:8080", "a.example", "8080", true},
      {"127.0.0.1", "127.0.0.1", "80", true},
      {"127.0.0.1", "127.0.0.10", "80", false},
      {"0.0.1", "127.0.0.1", "80", false},
      {"::1", "::1", "80", true},
      {"[::1]:81", "::1", "80", false},
      {"[::1]:81", "::1", "81", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.List) + " / " + c.Host + ":" + c.Port);
    EXPECT_EQ(BypassesProxy(c.List, c.Host, c.Port), c.Direct);
  }
  // A proxy without a port listens on 1080; one of another scheme is the client's to refuse.
  const auto route = ProxyFor({"proxy.example", "", ""}, SplitUrl("http://a.example/f"));
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->Host, "proxy.example");
  EXPECT_EQ(route->Port, "1080");
  EXPECT_FALSE(ProxyFor({"proxy.example", "", ""}, SplitUrl("https://a.example/f")).has_value());
  THTTPSend http;
  http.SetProxies({"socks5://127.0.0.1:1", "", ""});
  EXPECT_FALSE(http.SendRequest("GET", "http://a.example/f"));
  EXPECT_EQ(http.AddressRefusal(), arProxyScheme);
  EXPECT_FALSE(http.Connected());
}

// Neither the fragment nor an address of another scheme reaches a server; the refusal is a fact
// of the request, gone with the next one.
TEST(HttpSend, OnlyWebAddressesWithoutTheirFragmentAreRequested) {
  TLoopbackServer server(
      {TScriptedReply().Send(LengthHead(0)), TScriptedReply().Send(LengthHead(0))});
  const std::string hostPort = HostPort(server);
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  struct Case {
    std::string url;
    TAddressRefusal expected;
  };
  const Case cases[] = {
      {"ftp://" + hostPort + "/f", arOtherScheme},
      {"gopher://" + hostPort + "/f", arOtherScheme},
      {"file:///etc/passwd", arOtherScheme},
      {"javascript:alert(1)", arOtherScheme},
      {"http://" + hostPort + "/f.mp3#t=30", arNone},
      {hostPort + "/g.mp3?a=1#frag", arNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(http.SendRequest("GET", c.url), c.expected == arNone);
    EXPECT_EQ(http.AddressRefusal(), c.expected);
    EXPECT_EQ(http.Connected(), c.expected == arNone);
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /f.mp3 HTTP/1.1");
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /g.mp3?a=1 HTTP/1.1");
}

// The reader's verdict on an answer's framing is the client's fact of the request.
TEST(HttpSend, MalformedAnswerIsAFactOfTheRequest) {
  TLoopbackServer server(
      {TScriptedReply().Send(
           "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 5\r\n\r\n0123456789"),
       TScriptedReply().Send(LengthHead(2) + "ok")});
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  EXPECT_FALSE(http.SendRequest("GET", server.Url("/f")));
  EXPECT_EQ(http.Malformed(), maTwoLengths);
  EXPECT_TRUE(http.StatusLineArrived());
  EXPECT_EQ(http.ResultCode(), 200);
  EXPECT_EQ(http.Document().View(), "");
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/f")));
  EXPECT_EQ(http.Malformed(), maNone);
}

TEST(HttpSend, UnsafeBytesOfTheAddressAreEncodedOnTheWire) {
  TLoopbackServer server(TScriptedReply().Send(LengthHead(0)));
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  http.SetUserAgent("Test/1\r\nX-Injected: 1");
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/a b\r\nX-Injected: 1\x80")));
  const std::string request = server.Requests().at(0);
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /a%20b%0D%0AX-Injected:%201%80 HTTP/1.1");
  EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos) << request;
}

TEST(HttpSend, AbortFromAnotherThreadEndsARunningRequest) {
  TLoopbackServer server(TScriptedReply().Send(LengthHead(100000)).Send("first bytes").Silence());
  THTTPSend http;
  http.SetTimeout(60000);
  TStatusRecorder recorder(http);
  // Tells when the body begins, and leaves it in the document.
  class TBeginSignal final : public TBodySink {
   public:
    bool BeginBody(int, TBodyFraming, std::int64_t) override {
      Began.set_value();
      return false;
    }
    int Write(const char*, std::size_t) override { return 0; }
    std::promise<void> Began;
  } signal;
  http.SetBodySink(&signal);
  bool bodyBegan = false;
  std::thread stopper([&http, &bodyBegan, body = signal.Began.get_future()] {
    bodyBegan = body.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    http.Abort();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(http.SendRequest("GET", server.Url()));
  stopper.join();
  EXPECT_TRUE(bodyBegan);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(http.ResultCode(), 200);
  EXPECT_EQ(http.BodyFraming(), bfLength);
  EXPECT_FALSE(http.BodyComplete());
  ASSERT_FALSE(recorder.Of(HR_Error).empty());
  const std::string canceled = std::to_string(ECANCELED) + ",";
  EXPECT_EQ(recorder.Of(HR_Error).back().Value.substr(0, canceled.size()), canceled);
  EXPECT_EQ(recorder.Events().back().Reason, HR_SocketClose);

  // The client is spent: a later request fails without a connection.
  EXPECT_FALSE(http.SendRequest("GET", server.Url()));
  EXPECT_EQ(http.ResultCode(), 500);
  EXPECT_EQ(server.Connections(), 1u);
}

// Keeps what a sink is given; each call is also logged among the status events of the request.
class TRecordingSink : public TBodySink {
 public:
  struct TBegin {
    int Code;
    TBodyFraming Framing;
    std::int64_t Length;
    bool operator==(const TBegin&) const = default;
  };

  explicit TRecordingSink(std::vector<std::string>* log = nullptr) : Log_(log) {}

  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override {
    Begun.push_back({code, framing, length});
    if (ThrowOnBegin) throw std::bad_alloc();
    return code == AcceptCode;
  }
  int Write(const char* data, std::size_t size) override {
    Writes.push_back(size);
    Body.append(data, size);
    if (Log_ != nullptr) Log_->push_back("W" + std::to_string(size));
    return Writes.size() == FailAtWrite ? FailWith : 0;
  }

  int AcceptCode = 200;
  std::size_t FailAtWrite = 0;  // 1-based; 0: never
  int FailWith = ENOSPC;
  bool ThrowOnBegin = false;
  std::vector<TBegin> Begun;
  std::vector<std::size_t> Writes;
  std::string Body;

 private:
  std::vector<std::string>* Log_;
};

// What the hook can read of the response while the body arrives.
struct TFacts {
  int Code;
  TBodyFraming Framing;
  std::int64_t Length;
  bool StatusLine;
  bool operator==(const TFacts&) const = default;
};

// A body of known length is handed on, to the document or to the sink, one whole block at a
// time: right after the read that completes the block (or the body), never earlier.
TEST(HttpSend, BodyWithLengthIsHandedOnInWholeBlocks) {
  struct Case {
    std::size_t length;
    bool withHeaders;
  };
  for (const bool sunk : {false, true}) {
    for (const Case c :
         {Case{65536, false}, Case{65537, false}, Case{200000, false}, Case{3000, true}}) {
      SCOPED_TRACE(std::string(sunk ? "sink " : "document ") + std::to_string(c.length));
      const std::string head = LengthHead(c.length);
      TScriptedReply reply;
      if (c.withHeaders)
        reply.Send(head + Pattern(c.length));
      else
        reply.Send(head).Pause(30).SendPattern(c.length);
      TLoopbackServer server(reply);
      THTTPSend http;
      http.SetTimeout(ShortTimeout);
      TRecordingSink sink;
      if (sunk) http.SetBodySink(&sink);
      const auto handedOn = [&] { return sunk ? sink.Body.size() : http.Document().Size(); };
      struct TRead {
        std::int64_t Received;  // by the socket, this read included
        std::string Value;
        std::size_t HandedOn;  // before this read's bytes are taken
        TFacts Facts;
      };
      std::vector<TRead> reads;
      std::size_t handedOnAtClose = 0;
      http.Sock().SetOnStatus(
          [&](TTCPBlockSocket* sock, THookSocketReason reason, const std::string& value) {
            if (reason == HR_SocketClose) handedOnAtClose = handedOn();
            if (reason != HR_ReadCount) return;
            reads.push_back({sock->ReceivedBytes(),
                             value,
                             handedOn(),
                             {http.ResultCode(), http.BodyFraming(), http.AnnouncedLength(),
                              http.StatusLineArrived()}});
          });

      EXPECT_TRUE(http.SendRequest("GET", server.Url()));
      http.Sock().SetOnStatus({});

      const auto length = static_cast<std::int64_t>(c.length);
      const auto headSize = static_cast<std::int64_t>(head.size());
      const TFacts final{200, bfLength, length, true};
      std::int64_t received = 0;
      for (const TRead& read : reads) {
        SCOPED_TRACE(read.Received);
        // Each event's value is the count of its read, whether of header or of body bytes.
        EXPECT_EQ(read.Value, std::to_string(read.Received - received));
        const std::int64_t body = std::max<std::int64_t>(0, received - headSize);
        const std::int64_t due = body >= length ? length : body / 65536 * 65536;
        EXPECT_EQ(static_cast<std::int64_t>(read.HandedOn), due);
        if (received >= headSize) {
          EXPECT_EQ(read.Facts, final);
        }
        received = read.Received;
      }
      EXPECT_EQ(received, headSize + length);
      EXPECT_EQ(handedOnAtClose, c.length);
      if (sunk) {
        EXPECT_TRUE(sink.Body == Pattern(c.length));
        EXPECT_EQ(sink.Begun, (std::vector<TRecordingSink::TBegin>{{200, bfLength, length}}));
        for (std::size_t i = 0; i + 1 < sink.Writes.size(); ++i)
          EXPECT_EQ(sink.Writes[i], 65536u) << i;
        EXPECT_EQ(http.Document().Size(), 0u);
      } else {
        EXPECT_TRUE(http.Document().View() == Pattern(c.length));
      }
      EXPECT_EQ(http.DownloadSize(), length);
      EXPECT_EQ((TFacts{http.ResultCode(), http.BodyFraming(), http.AnnouncedLength(),
                        http.StatusLineArrived()}),
                final);
    }
  }
}

std::string ChunkedBody(const std::vector<std::size_t>& sizes, std::string& payload) {
  std::string wire;
  for (const std::size_t size : sizes) {
    const std::string piece = Pattern(payload.size() + size).substr(payload.size());
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", size);
    wire += std::string(hex) + "\r\n" + piece + "\r\n";
    payload += piece;
  }
  return wire + "0\r\n\r\n";
}

TEST(HttpSink, ChunkedAndUntilCloseBodiesArriveWholeInFullBlocks) {
  std::string chunked;
  const std::string chunkedWire = ChunkedBody({40000, 40000, 70000, 5, 65536}, chunked);
  struct Case {
    const char* name;
    TScriptedReply reply;
    std::string body;
    TBodyFraming framing;
  };
  const std::vector<Case> cases = {
      {"chunked (a length beside it counts for nothing)",
       TScriptedReply()
           .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n")
           .Send(chunkedWire.substr(0, 50000))
           .Pause(20)
           .Send(chunkedWire.substr(50000)),
       chunked, bfChunked},
      {"until close", TScriptedReply().Send("HTTP/1.0 200 OK\r\n\r\n").SendPattern(200000),
       Pattern(200000), bfUntilClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server(c.reply);
    THTTPSend http;
    http.SetTimeout(ShortTimeout);
    TRecordingSink sink;
    http.SetBodySink(&sink);
    EXPECT_TRUE(http.SendRequest("GET", server.Url()));
    EXPECT_EQ(sink.Body.size(), c.body.size());
    EXPECT_TRUE(sink.Body == c.body);
    EXPECT_EQ(sink.Begun, (std::vector<TRecordingSink::TBegin>{{200, c.framing, -1}}));
    ASSERT_FALSE(sink.Writes.empty());
    // One block is held at most, and it goes on only when full or at the end.
    for (std::size_t i = 0; i + 1 < sink.Writes.size(); ++i) EXPECT_EQ(sink.Writes[i], 65536u) << i;
    EXPECT_LE(sink.Writes.back(), 65536u);
    EXPECT_EQ(http.Document().Size(), 0u);
    EXPECT_EQ(http.AnnouncedLength(), -1);
  }
}

TEST(HttpSink, RefusedWriteEndsTheRequestAtOnce) {
  struct Case {
    const char* name;
    TScriptedReply reply;
    std::size_t failAt;
    std::size_t writes;
  };
  const std::vector<Case> cases = {
      {"inside a body with a length",
       TScriptedReply().Send(LengthHead(1000000)).SendPattern(1000000), 2, 2},
      {"the last run of a body until close", TScriptedReply().Send("HTTP/1.0 200 OK\r\n\r\nshort"),
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server({c.reply, TScriptedReply().Send(LengthHead(2) + "ok")});
    THTTPSend http;
    http.SetTimeout(ShortTimeout);
    TRecordingSink sink;
    sink.FailAtWrite = c.failAt;
    http.SetBodySink(&sink);
    TStatusRecorder recorder(http);
    EXPECT_FALSE(http.SendRequest("GET", server.Url()));
    EXPECT_EQ(http.SinkError(), ENOSPC);
    EXPECT_FALSE(http.BodyComplete());
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(sink.Writes.size(), c.writes);
    EXPECT_EQ(recorder.Events().back().Reason, HR_SocketClose);

    // The sink stays set for the next request, and the error is forgotten.
    EXPECT_TRUE(http.SendRequest("GET", server.Url()));
    EXPECT_EQ(http.SinkError(), 0);
    EXPECT_EQ(sink.Body.substr(sink.Body.size() - 2), "ok");
  }
}

TEST(HttpSink, BodyTheSinkRefusesStaysInTheDocument) {
  TLoopbackServer server({TScriptedReply().Send(LengthHead(5, "302 Found") + "moved"),
                          TScriptedReply().Send("HTTP/1.0 200 OK\r\n\r\nthe file")});
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  TRecordingSink sink;
  http.SetBodySink(&sink);
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/page")));
  EXPECT_EQ(http.Document().View(), "moved");
  EXPECT_EQ(sink.Body, "");
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/file")));
  EXPECT_EQ(http.Document().View(), "");
  EXPECT_EQ(sink.Body, "the file");
  EXPECT_EQ(sink.Begun,
            (std::vector<TRecordingSink::TBegin>{{302, bfLength, 5}, {200, bfUntilClose, -1}}));

  http.SetBodySink(nullptr);
  EXPECT_TRUE(http.SendRequest("GET", server.Url("/file")));
  EXPECT_EQ(http.Document().View(), "the file");
  EXPECT_EQ(sink.Begun.size(), 2u);
}

// The sink can tell from its BeginBody on that a body comes in a coding that was not asked
// for; an interim answer's coding does not count, and the next request forgets it.
TEST(HttpSink, ContentEncodingIsKnownWhenTheBodyBegins) {
  struct Case {
    const char* name;
    std::string response;
    std::string encoding;
    bool encoded;
  };
  const std::vector<Case> cases = {
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\n\x1f\x8b",
       "gzip", true},
      {"identity", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n\r\nab", "identity", false},
      {"none after an interim answer with one",
       "HTTP/1.1 100 Continue\r\nContent-Encoding: gzip\r\n\r\n" + LengthHead(2) + "ab", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server(
        {TScriptedReply().Send(c.response), TScriptedReply().Send(LengthHead(0))});
    THTTPSend http;
    http.SetTimeout(ShortTimeout);
    struct TSeen {
      int Code;
      std::string Encoding;
      bool Encoded;
    };
    std::vector<TSeen> seen;
    class TCheckingSink : public TBodySink {
     public:
      TCheckingSink(THTTPSend& http, std::vector<TSeen>& seen) : Http_(http), Seen_(seen) {}
      bool BeginBody(int, TBodyFraming, std::int64_t) override {
        Seen_.push_back({Http_.ResultCode(), Http_.ContentEncoding(), Http_.BodyEncoded()});
        return true;
      }
      int Write(const char*, std::size_t) override { return 0; }

     private:
      THTTPSend& Http_;
      std::vector<TSeen>& Seen_;
    } sink(http, seen);
    http.SetBodySink(&sink);
    EXPECT_TRUE(http.SendRequest("GET", server.Url()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Code, 200);
    EXPECT_EQ(seen[0].Encoding, c.encoding);
    EXPECT_EQ(seen[0].Encoded, c.encoded);
    EXPECT_EQ(http.ContentEncoding(), c.encoding);

    EXPECT_TRUE(http.SendRequest("GET", server.Url()));
    EXPECT_EQ(http.ContentEncoding(), "");
    EXPECT_FALSE(http.BodyEncoded());
  }
}

TEST(HttpSend, InterimAnswerWithHeaderLinesIsSkipped) {
  TLoopbackServer server(
      TScriptedReply()
          .Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\nContent-Length: 99\r\n\r\n")
          .Pause(30)
          .Send(LengthHead(4) + "body"));
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  EXPECT_TRUE(http.SendRequest("GET", server.Url()));
  EXPECT_EQ(http.Headers(), (std::vector<std::string>{"HTTP/1.0 200 OK", "Content-Length: 4", ""}));
  EXPECT_EQ(http.ResultCode(), 200);
  EXPECT_EQ(http.AnnouncedLength(), 4);
  EXPECT_EQ(http.Document().View(), "body");
}

TEST(HttpSend, BodyUntilCloseIsWholeOnlyAfterAnOrderlyClose) {
  struct Case {
    const char* name;
    TScriptedReply reply;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"orderly close", TScriptedReply().Send("HTTP/1.0 200 OK\r\n\r\npart").Pause(100), true},
      {"reset", TScriptedReply().Send("HTTP/1.0 200 OK\r\n\r\npart").Pause(100).Reset(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server(c.reply);
    THTTPSend http;
    http.SetTimeout(2000);
    TStatusRecorder recorder(http);
    EXPECT_EQ(http.SendRequest("GET", server.Url()), c.complete);
    EXPECT_EQ(http.BodyComplete(), c.complete);
    EXPECT_EQ(http.BodyFraming(), bfUntilClose);
    EXPECT_EQ(http.Document().View(), "part");
    // Either end is reported the same way; only the client tells them apart.
    const std::string reset = std::to_string(ECONNRESET) + ",";
    ASSERT_EQ(recorder.Of(HR_Error).size(), 1u);
    EXPECT_EQ(recorder.Of(HR_Error)[0].Value.substr(0, reset.size()), reset);
    EXPECT_EQ(recorder.Events().back().Reason, HR_SocketClose);
  }
}

TEST(HttpSend, ConnectThatIsNeverAnsweredEndsWithinTheTimeout) {
  TUnansweredPort port;
  THTTPSend http;
  http.SetTimeout(300);
  TStatusRecorder recorder(http);
  const auto start = Clock::now();
  EXPECT_FALSE(http.SendRequest("GET", port.Url()));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300 + 1500));
  EXPECT_EQ(http.ResultCode(), 500);
  EXPECT_FALSE(http.StatusLineArrived());
  EXPECT_TRUE(recorder.Of(HR_Connect).empty());
  ASSERT_EQ(recorder.Of(HR_Error).size(), 1u);
  const std::string timedOut = std::to_string(ETIMEDOUT) + ",";
  EXPECT_EQ(recorder.Of(HR_Error)[0].Value.substr(0, timedOut.size()), timedOut);

  // Without a bound, Abort() still ends the wait.
  THTTPSend unbounded;
  unbounded.SetTimeout(-1);
  std::promise<void> connecting;
  unbounded.Sock().SetOnStatus([&](TTCPBlockSocket*, THookSocketReason reason, const std::string&) {
    if (reason == HR_SocketCreate) connecting.set_value();
  });
  std::thread stopper([&unbounded, started = connecting.get_future()] {
    started.wait_for(std::chrono::seconds(10));
    unbounded.Abort();
  });
  EXPECT_FALSE(unbounded.SendRequest("GET", port.Url()));
  stopper.join();
  EXPECT_EQ(unbounded.Sock().LastError(), ECANCELED);
}

TEST(HttpSend, AddressWithoutAHostIsNeverRequested) {
  TLoopbackServer server(TScriptedReply().Send(LengthHead(0)));
  const std::string port = std::to_string(server.Port());
  for (const std::string& url : {std::string(), std::string("/f/abc"), std::string("http:///x"),
                                 "http://:" + port + "/x", ":" + port + "/x"}) {
    SCOPED_TRACE(url);
    THTTPSend http;
    http.SetTimeout(ShortTimeout);
    TStatusRecorder recorder(http);
    EXPECT_FALSE(http.SendRequest("GET", url));
    EXPECT_EQ(http.ResultCode(), 500);
    const std::string trace = recorder.Trace();
    EXPECT_EQ(trace.substr(0, trace.find('\n', trace.find("Error"))),
              "SocketClose\nResolvingBegin :" +
                  std::string(url.find(port) != std::string::npos ? port : "80") + "\nError " +
                  std::to_string(EHOSTUNREACH) + ",No route to host");
  }
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(HttpSend, DocumentCapEndsABodyThatWouldPassIt) {
  constexpr std::size_t Cap = 100000;
  std::string chunked;
  const std::string chunkedWire = ChunkedBody({60000, 60000}, chunked);
  struct Case {
    const char* name;
    TScriptedReply reply;
    bool sunk;
    bool tooLarge;
    std::size_t document;  // npos: whatever came before the run that would pass the cap
  };
  constexpr std::size_t AnyPrefix = std::string::npos;
  const std::vector<Case> cases = {
      {"length at the cap", TScriptedReply().Send(LengthHead(Cap)).SendPattern(Cap), false, false,
       Cap},
      {"length past the cap", TScriptedReply().Send(LengthHead(Cap + 1)).SendPattern(Cap + 1),
       false, true, 0},
      {"chunks past the cap",
       TScriptedReply().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedWire),
       false, true, 60000},
      {"until close past the cap",
       TScriptedReply().Send("HTTP/1.0 200 OK\r\n\r\n").SendPattern(Cap + 1), false, true,
       AnyPrefix},
      {"taken by a sink", TScriptedReply().Send(LengthHead(3 * Cap)).SendPattern(3 * Cap), true,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server(c.reply);
    THTTPSend http;
    http.SetTimeout(ShortTimeout);
    http.SetMaxDocumentSize(Cap);
    TRecordingSink sink;
    if (c.sunk) http.SetBodySink(&sink);
    EXPECT_EQ(http.SendRequest("GET", server.Url()), !c.tooLarge);
    EXPECT_EQ(http.DocumentTooLarge(), c.tooLarge);
    EXPECT_EQ(http.BodyComplete(), !c.tooLarge);
    EXPECT_LE(http.Document().Size(), Cap);
    if (!c.sunk) {
      const std::size_t size = http.Document().Size();
      if (c.document != AnyPrefix) {
        EXPECT_EQ(size, c.document);
      }
      EXPECT_TRUE(http.Document().View() == Pattern(size));
    } else {
      EXPECT_EQ(sink.Body.size(), 3 * Cap);
    }
  }
}

TEST(HttpSend, ExceptionInsideARequestEndsItAsFailed) {
  TLoopbackServer server(
      {TScriptedReply().Send(LengthHead(4) + "body"), TScriptedReply().Send(LengthHead(2) + "ok")});
  THTTPSend http;
  http.SetTimeout(ShortTimeout);
  TRecordingSink sink;
  sink.ThrowOnBegin = true;
  http.SetBodySink(&sink);
  TStatusRecorder recorder(http);
  EXPECT_FALSE(http.SendRequest("GET", server.Url()));
  EXPECT_FALSE(http.BodyComplete());
  const auto& events = recorder.Events();
  ASSERT_GE(events.size(), 2u);
  const std::string noMemory = std::to_string(ENOMEM) + ",";
  EXPECT_EQ(events[events.size() - 2].Reason, HR_Error);
  EXPECT_EQ(events[events.size() - 2].Value.substr(0, noMemory.size()), noMemory);
  EXPECT_EQ(events.back().Reason, HR_SocketClose);
  EXPECT_FALSE(http.Sock().Connected());

  http.SetBodySink(nullptr);
  EXPECT_TRUE(http.SendRequest("GET", server.Url()));
  EXPECT_EQ(http.Document().View(), "ok");
}

}  // namespace
