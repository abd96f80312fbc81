// The socket-free half: addresses, request lines, cookies, and the response reader fed any
// split of a response, keeping the body or handing it to a sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "http/http_headers.h"
#include "http/http_protocol.h"

namespace {

std::string Request(const std::string& method, const std::string& url,
                    const std::string& cookies = "", const std::string& userAgent = "UA",
                    std::int64_t rangeFrom = -1, const std::string& ifRange = "") {
  return JoinRequestLines(
      BuildRequestLines(method, SplitUrl(url), cookies, userAgent, rangeFrom, ifRange));
}

TEST(HttpSplitUrl, PartsOfAddresses) {
  struct Case {
    std::string url, scheme, host, port, target;
    bool valid;
  };
  const std::vector<Case> cases = {
      // No host named: nothing to connect to (never this machine).
      {"", "http", "", "80", "/", false},
      {"/f/abc", "http", "", "80", "/f/abc", false},
      {"http://:8080/x", "http", "", "8080", "/x", false},
      {"cdn.example/f", "http", "cdn.example", "80", "/f", true},
      {"http://example.test", "http", "example.test", "80", "/", true},
      {"example.test/a/b?x=1&y=2", "http", "example.test", "80", "/a/b?x=1&y=2", true},
      {"HTTP://Example.test:8080/p", "http", "Example.test", "8080", "/p", true},
      {"http://example.test:80/", "http", "example.test", "80", "/", true},
      {"https://example.test/s", "https", "example.test", "443", "/s", true},
      {"http://example.test?q", "http", "example.test", "80", "/?q", true},
      {"http://[::1]:9000/v6", "http", "::1", "9000", "/v6", true},
      {"http://u:p@host.test/", "http", "host.test", "80", "/", true},
      {"http:///only/path", "http", "", "80", "/only/path", false},
      {"http://host.test:8x/", "http", "host.test", "8x", "/", false},
      {"http://ho st.test/", "http", "ho st.test", "80", "/", false},
      {"http://host\r\nX-y.test/", "http", "host\r\nX-y.test", "80", "/", false},
      {"http://h\xc3\xb3st.test/", "http", "h\xc3\xb3st.test", "80", "/", false},
      // The fragment never goes to the server, wherever it stands.
      {"http://host.test/f.mp3#t=30", "http", "host.test", "80", "/f.mp3", true},
      {"http://host.test/f?a=1#x?y/z", "http", "host.test", "80", "/f?a=1", true},
      {"http://host.test#top", "http", "host.test", "80", "/", true},
      {"host.test:8080/f#x", "http", "host.test", "8080", "/f", true},
      // A scheme is a name and a colon; a query that holds "://" names none.
      {"host.test/a?r=ftp://x/y", "http", "host.test", "80", "/a?r=ftp://x/y", true},
      {"ftp://files.test/f", "ftp", "files.test", "80", "/f", true},
      {"FILE:///etc/passwd", "file", "", "80", "/etc/passwd", false},
      {"javascript:alert(1)", "javascript", "alert(1)", "80", "/", true},
      {"mailto:u@host.test", "mailto", "host.test", "80", "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const TUrlParts parts = SplitUrl(c.url);
    EXPECT_EQ(parts.Scheme, c.scheme);
    EXPECT_EQ(parts.Host, c.host);
    EXPECT_EQ(parts.Port, c.port);
    EXPECT_EQ(parts.Target, c.target);
    EXPECT_EQ(parts.HostValid, c.valid);
  }
}

TEST(HttpRequestLines, BytesInTheirFixedOrder) {
  struct Case {
    std::string method, url, cookies;
    std::int64_t rangeFrom;
    std::string ifRange, expected;
  };
  const std::string close = "Connection: close\r\nAccept-Encoding: identity\r\n";
  const std::vector<Case> cases = {
      {"get", "localhost", "", -1, "",
       "GET / HTTP/1.1\r\nHost: localhost\r\n" + close + "User-Agent: UA\r\n\r\n"},
      {"GET", "http://h.test:80/a?b", "", -1, "",
       "GET /a?b HTTP/1.1\r\nHost: h.test\r\n" + close + "User-Agent: UA\r\n\r\n"},
      {"HEAD", "http://h.test:8080/f", "a=1; b=2", -1, "",
       "HEAD /f HTTP/1.1\r\nHost: h.test:8080\r\n" + close +
           "Cookie: a=1; b=2\r\nUser-Agent: UA\r\n\r\n"},
      {"GET", "http://[::1]:81/", "", -1, "",
       "GET / HTTP/1.1\r\nHost: [::1]:81\r\n" + close + "User-Agent: UA\r\n\r\n"},
      // RFC 7617: Base64 of "Aladdin:open sesame"; the user info is percent-decoded first.
      {"GET", "http://Aladdin:open%20sesame@h.test/", "", -1, "",
       "GET / HTTP/1.1\r\nHost: h.test\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" +
           close + "User-Agent: UA\r\n\r\n"},
      {"GET", "http://:pw@h.test/", "", -1, "",
       "GET / HTTP/1.1\r\nHost: h.test\r\n" + close + "User-Agent: UA\r\n\r\n"},
      // A resumed body is asked for from its first missing byte on, for the kept validator only.
      {"GET", "http://h.test/f", "s=1", 33554432, "\"v1\"",
       "GET /f HTTP/1.1\r\nHost: h.test\r\n" + close +
           "Cookie: s=1\r\nRange: bytes=33554432-\r\nIf-Range: \"v1\"\r\nUser-Agent: UA\r\n\r\n"},
      {"GET", "http://h.test/f", "", 0, "",
       "GET /f HTTP/1.1\r\nHost: h.test\r\n" + close + "Range: bytes=0-\r\nUser-Agent: UA\r\n\r\n"},
      {"GET", "http://h.test/f", "", -1, "\"v1\"",
       "GET /f HTTP/1.1\r\nHost: h.test\r\n" + close + "User-Agent: UA\r\n\r\n"},
      // A weak ETag would make the server send the whole file again: the range goes alone.
      {"GET", "http://h.test/f", "", 7, "W/\"v1\"",
       "GET /f HTTP/1.1\r\nHost: h.test\r\n" + close + "Range: bytes=7-\r\nUser-Agent: UA\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.rangeFrom) + " " + c.ifRange);
    EXPECT_EQ(Request(c.method, c.url, c.cookies, "UA", c.rangeFrom, c.ifRange), c.expected);
  }
}

TEST(HttpRequestLines, OutsideInputAddsNoHeaderLine) {
  struct Case {
    std::string url, userAgent, cookies, requestLine;
  };
  const std::vector<Case> cases = {
      {"http://h.test/a b\r\nX-Injected: 1", "UA", "", "GET /a%20b%0D%0AX-Injected:%201 HTTP/1.1"},
      {"http://h.test/\x01\x7f\x80\xff", "UA", "", "GET /%01%7F%80%FF HTTP/1.1"},
      {"http://h.test/%41?q=%", "UA\r\nX-Injected: 1", "", "GET /%41?q=% HTTP/1.1"},
      {"http://h.test/", "UA", "a=1\r\nX-Injected: 1", "GET / HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A validator from the server goes into a line of its own too.
    const std::string request =
        Request("GET", c.url, c.cookies, c.userAgent, 5, "\"v\"\r\nX-Injected: 1");
    EXPECT_EQ(request.substr(0, request.find("\r\n")), c.requestLine);
    EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos) << request;
    std::size_t lines = 0;
    for (std::size_t at = request.find("\r\n"); at != std::string::npos;
         at = request.find("\r\n", at + 2))
      ++lines;
    EXPECT_EQ(lines, c.cookies.empty() ? 8u : 9u);
  }
}

TEST(HttpCookieJar, OneValuePerNameScopedToHostOrDomain) {
  TCookieJar jar;
  jar.TakeFrom({"HTTP/1.0 200 OK", "Set-Cookie: a=1; Path=/", "SET-COOKIE:  b = 2 ", "X: y"},
               "www.Site.test");
  EXPECT_EQ(jar.Texts(), (std::vector<std::string>{"a=1", "b=2"}));
  jar.TakeFrom({"Set-cookie: A=3", "set-cookie: flag", "Set-Cookie: b="}, "www.site.test");
  EXPECT_EQ(jar.Texts(), (std::vector<std::string>{"A=3", "flag=flag"}));

  jar.TakeFrom({"Set-Cookie: wide=1; Domain=.site.test", "Set-Cookie: foreign=1; Domain=other.test",
                "Set-Cookie: sub=1; domain=deeper.www.site.test"},
               "www.site.test");
  EXPECT_EQ(jar.Texts(), (std::vector<std::string>{"A=3", "flag=flag", "wide=1"}));

  struct Case {
    std::string host, line;
  };
  const std::vector<Case> cases = {
      {"www.site.test", "A=3; flag=flag; wide=1"},
      {"WWW.SITE.TEST", "A=3; flag=flag; wide=1"},
      {"site.test", "wide=1"},
      {"cdn.site.test", "wide=1"},
      {"othersite.test", ""},
      {"other.test", ""},
      {"127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(jar.CookieLineFor(c.host), c.line);
  }
}

TEST(HttpCookieJar, AddressHostsMatchOnlyThemselves) {
  TCookieJar jar;
  jar.TakeFrom({"Set-Cookie: a=1; Domain=0.0.1"}, "127.0.0.1");
  jar.TakeFrom({"Set-Cookie: b=2; Domain=127.0.0.1"}, "127.0.0.1");
  EXPECT_EQ(jar.CookieLineFor("127.0.0.1"), "b=2");
  EXPECT_EQ(jar.CookieLineFor("10.127.0.0.1"), "");
}

// Everything a response leaves behind, for comparing two ways of feeding it.
struct TReadResult {
  std::vector<std::string> Headers;
  std::string Document;
  int ResultCode;
  TBodyFraming Framing;
  bool Complete;
  std::int64_t DownloadSize;
  bool operator==(const TReadResult&) const = default;
};

void PrintTo(const TReadResult& r, std::ostream* out) {
  *out << "{code " << r.ResultCode << ", framing " << r.Framing << ", complete " << r.Complete
       << ", size " << r.DownloadSize << ", headers [";
  for (const std::string& h : r.Headers) *out << testing::PrintToString(h) << " ";
  *out << "], document " << testing::PrintToString(r.Document) << "}";
}

TReadResult Read(const std::vector<std::string>& runs, bool head = false,
                 TStopCause stop = scClosed) {
  std::vector<std::string> headers;
  TMemoryStream document;
  std::atomic<std::int64_t> downloadSize{0};
  THttpResponseReader reader(head, headers, document, downloadSize);
  for (const std::string& run : runs) reader.Feed(run.data(), run.size());
  if (!reader.Done()) reader.Stop(stop);
  return {headers,           std::string(document.View()), reader.ResultCode(), reader.Framing(),
          reader.Complete(), downloadSize.load()};
}

TEST(HttpResponseReader, Cases) {
  using H = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string response;
    bool head;
    TReadResult expected;
  };
  const std::vector<Case> cases = {
      {"length",
       "HTTP/1.0 302 Found\r\nLocation: http://x/\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
       false,
       {H{"HTTP/1.0 302 Found", "Location: http://x/", "Content-Length: 5", ""}, "hello", 302,
        bfLength, true, 5}},
      {"empty lines before the status line, LF and CR line ends",
       "\r\n\nHTTP/1.1 200 OK\nContent-Length: 2\r\rab",
       false,
       {H{"HTTP/1.1 200 OK", "Content-Length: 2", ""}, "ab", 200, bfLength, true, 2}},
      {"100 then the real status",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
       false,
       {H{"HTTP/1.1 200 OK", "Content-Length: 1", ""}, "z", 200, bfLength, true, 1}},
      {"first line is not a status line",
       "<html>\r\nbody\r\n",
       false,
       {H{}, "<html>\r\nbody\r\n", 0, bfUntilClose, true, 0}},
      {"code that is not a number",
       "http/1.0 2x0 Odd\r\n\r\nrest",
       false,
       {H{"http/1.0 2x0 Odd", ""}, "rest", 0, bfUntilClose, true, 0}},
      {"continuation, tabs and trailing blanks",
       "HTTP/1.0 200 OK\r\nX-Long: one  \r\n\t two\t\r\n \"three\"\r\nY: 1 \t\r\n\r\n",
       false,
       {H{"HTTP/1.0 200 OK", "X-Long: one   two \"three\"", "Y: 1", ""}, "", 200, bfUntilClose,
        true, 0}},
      {"length without a space and a value that is no number",
       "HTTP/1.0 200 OK\r\ncontent-length:3\r\nContent-Length: many\r\n\r\nabcdef",
       false,
       {H{"HTTP/1.0 200 OK", "content-length:3", "Content-Length: many", ""}, "abc", 200, bfLength,
        true, 3}},
      {"length 0 reads nothing",
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nignored",
       false,
       {H{"HTTP/1.0 200 OK", "Content-Length: 0", ""}, "", 200, bfLength, true, 0}},
      {"equal lengths, on two lines and in a list",
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 3 , 3\r\n\r\nabcdef",
       false,
       {H{"HTTP/1.0 200 OK", "Content-Length: 3", "Content-Length: 3 , 3", ""}, "abc", 200,
        bfLength, true, 3}},
      {"HEAD",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n",
       true,
       {H{"HTTP/1.0 200 OK", "Content-Length: 10", ""}, "", 200, bfNone, true, 0}},
      {"204",
       "HTTP/1.0 204 No Content\r\n\r\nx",
       false,
       {H{"HTTP/1.0 204 No Content", ""}, "", 204, bfNone, true, 0}},
      {"304",
       "HTTP/1.0 304 Not Modified\r\nContent-Length: 3\r\n\r\nabc",
       false,
       {H{"HTTP/1.0 304 Not Modified", "Content-Length: 3", ""}, "", 304, bfNone, true, 0}},
      {"chunked wins over length, size with extension and blanks",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
       "5;name=v\r\nhello\r\n3 \r\nabc\r\n0\r\nTrailer: t\r\n\r\n",
       false,
       {H{"HTTP/1.1 200 OK", "Content-Length: 99", "Transfer-Encoding: gzip, Chunked", ""},
        "helloabc", 200, bfChunked, true, 3}},
      {"chunk size that is no number ends the body unfinished",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n",
       false,
       {H{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""}, "ab", 200, bfChunked, false, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read({c.response}, c.head), c.expected);
  }
}

// Framing that would save a body the server did not mean ends the response unfinished, with
// nothing of the body kept and the reason as a value; lengths that frame nothing are not read.
TEST(HttpResponseReader, FramingAnAttackerChoosesIsRefused) {
  struct Case {
    const char* name;
    std::string response;
    bool head;
    TMalformedAnswer expected;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::vector<Case> cases = {
      {"two lengths, the last one shorter",
       ok + "Content-Length: 10\r\nContent-Length: 5\r\n\r\n0123456789", false, maTwoLengths},
      {"two lengths in one list", ok + "Content-Length: 5, 10\r\n\r\n0123456789", false,
       maTwoLengths},
      {"negative length", ok + "Content-Length: -5\r\n\r\nabc", false, maNegativeLength},
      {"length past 2^63", ok + "Content-Length: 9223372036854775808\r\n\r\nabc", false,
       maLengthTooLarge},
      {"chunk size of 18 digits",
       ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n100000000000000000\r\nxyz", false,
       maChunkSizeTooLarge},
      {"chunk size of 16 digits fits",
       ok + "Transfer-Encoding: chunked\r\n\r\n0000000000000003\r\nabc", false, maNone},
      {"two lengths under chunked framing",
       ok + "Content-Length: 1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nabc\r\n0\r\n\r\n",
       false, maNone},
      {"negative length of a HEAD", ok + "Content-Length: -5\r\n\r\n", true, maNone},
      {"negative length of a 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: -1\r\n\r\n", false,
       maNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers;
    TMemoryStream document;
    std::atomic<std::int64_t> downloadSize{0};
    THttpResponseReader reader(c.head, headers, document, downloadSize);
    reader.Feed(c.response.data(), c.response.size());
    if (!reader.Done()) reader.Stop(scTimeout);
    EXPECT_EQ(reader.Malformed(), c.expected);
    if (c.expected != maNone) {
      EXPECT_TRUE(reader.Done());
      EXPECT_FALSE(reader.Complete());
      EXPECT_EQ(reader.AnnouncedLength(), -1);
      EXPECT_EQ(document.View().find("0123456789"), std::string_view::npos);
      EXPECT_EQ(reader.ResultCode(), 200);
      // Refused lengths: the body never began, so no sink is offered one.
      if (c.expected <= maLengthTooLarge) {
        EXPECT_FALSE(reader.ReachedBody());
      }
    }
  }
}

TEST(HttpResponseReader, EveryTwoAndThreeWaySplitGivesTheSameResult) {
  const std::vector<std::string> responses = {
      "HTTP/1.0 302 Found\r\nLocation: http://x/\r\nSet-Cookie: a=1\r\nContent-Length: "
      "7\r\n\r\n1234567",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nWiki\r\n5;x\r\npedia\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\nX: a\n\tb\n\nuntil\r\nclose",
      "\r\nnot a status line\rthen \n body",
  };
  for (const std::string& response : responses) {
    SCOPED_TRACE(response);
    const TReadResult whole = Read({response});
    for (std::size_t i = 0; i <= response.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(Read({response.substr(0, i), response.substr(i)}), whole);
      for (std::size_t j = i; j <= response.size(); j += 7)
        ASSERT_EQ(Read({response.substr(0, i), response.substr(i, j - i), response.substr(j)}),
                  whole);
    }
    std::vector<std::string> bytes;
    for (char c : response) bytes.emplace_back(1, c);
    EXPECT_EQ(Read(bytes), whole);
  }
}

TEST(HttpResponseReader, BodyWithLengthGrowsByWholeBlocks) {
  for (const std::size_t length : {std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
    SCOPED_TRACE(length);
    std::vector<std::string> headers;
    TMemoryStream document;
    std::atomic<std::int64_t> downloadSize{0};
    THttpResponseReader reader(false, headers, document, downloadSize);
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    reader.Feed(head.data(), head.size());
    ASSERT_EQ(downloadSize.load(), static_cast<std::int64_t>(length));
    std::size_t fed = 0;
    std::vector<std::size_t> sizes;
    for (std::size_t step = 1000; !reader.Done(); step = step * 3 % 70001 + 1) {
      ASSERT_LE(reader.WantBytes(), THttpResponseReader::BlockSize);
      const std::size_t n = std::min(step, reader.WantBytes());
      const std::string run(n, 'x');
      reader.Feed(run.data(), n);
      fed += n;
      if (sizes.empty() || sizes.back() != document.Size()) sizes.push_back(document.Size());
      const std::size_t whole = fed / 65536 * 65536;
      ASSERT_EQ(document.Size(), fed == length ? length : whole);
    }
    EXPECT_EQ(fed, length);
    EXPECT_TRUE(reader.Complete());
  }
}

TEST(HttpResponseReader, FalseHugeLengthReservesNothingAhead) {
  std::vector<std::string> headers;
  TMemoryStream document;
  std::atomic<std::int64_t> downloadSize{0};
  THttpResponseReader reader(false, headers, document, downloadSize);
  const std::string response =
      "HTTP/1.0 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\nsmall";
  reader.Feed(response.data(), response.size());
  for (int i = 0; i < 100; ++i) reader.Feed("more", 4);
  EXPECT_EQ(downloadSize.load(), 9000000000000000000);
  // Room grows with what arrives, never with what is announced.
  EXPECT_LE(document.Capacity(), 2 * THttpResponseReader::BlockSize);
  reader.Stop(scClosed);
  EXPECT_EQ(document.Size(), 0u);
}

// A line that never ends, or header lines without end, stop the response instead of the memory.
TEST(HttpResponseReader, EndlessLinesAreCutOff) {
  const std::string piece(1 << 20, 'x');
  const std::string headerLines = [] {
    std::string lines;
    for (int j = 0; j < 1024; ++j) lines += "X-Line: " + std::string(1000, 'v') + "\r\n";
    return lines;
  }();
  const std::string emptyLines = [] {
    std::string lines;
    for (int j = 0; j < (1 << 19); ++j) lines += "\r\n";
    return lines;
  }();
  struct Case {
    const char* name;
    std::string start;
    const std::string& repeated;
    TMalformedAnswer expected;
  };
  const Case cases[] = {
      {"a header line without end", "HTTP/1.0 200 OK\r\nX-Long: ", piece, maHeadTooLong},
      {"header lines without end", "HTTP/1.0 200 OK\r\n", headerLines, maHeadTooLong},
      {"a status line without end", "HTTP/1.0 200 ", piece, maHeadTooLong},
      {"empty lines before the status line", "", emptyLines, maHeadTooLong},
      {"a chunk-size line without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       piece, maChunkLineTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers;
    TMemoryStream document;
    std::atomic<std::int64_t> downloadSize{0};
    THttpResponseReader reader(false, headers, document, downloadSize);
    reader.Feed(c.start.data(), c.start.size());
    for (int i = 0; i < 40 && !reader.Done(); ++i)
      reader.Feed(c.repeated.data(), c.repeated.size());
    EXPECT_TRUE(reader.Done());
    EXPECT_FALSE(reader.Complete());
    EXPECT_EQ(reader.Malformed(), c.expected);
  }
}

TEST(HttpResponseReader, StoppedEarly) {
  using H = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> runs;
    TStopCause stop;
    TReadResult expected;
  };
  const std::string block(65536, 'b');
  const std::vector<Case> cases = {
      {"nothing arrived", {}, scTimeout, {H{}, "\r\n", 0, bfNone, false, 0}},
      {"half a status line", {"HTTP/1.0 200"}, scClosed, {H{}, "\r\n", 0, bfNone, false, 0}},
      {"inside the header lines",
       {"HTTP/1.0 404 NF\r\nA: 1\r\nB: 2\r\nC: par"},
       scTimeout,
       {H{"HTTP/1.0 404 NF", "A: 1", "B: 2", ""}, "", 404, bfNone, false, 0}},
      {"inside a body with a length",
       {"HTTP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n", block, "partly"},
       scClosed,
       {H{"HTTP/1.0 200 OK", "Content-Length: 70000", ""}, block, 200, bfLength, false, 70000}},
      {"body until close ended by the timeout",
       {"HTTP/1.0 200 OK\r\n\r\nsome"},
       scTimeout,
       {H{"HTTP/1.0 200 OK", ""}, "some", 200, bfUntilClose, false, 0}},
      {"body until close ended by an abort",
       {"HTTP/1.0 200 OK\r\n\r\nsome"},
       scAborted,
       {H{"HTTP/1.0 200 OK", ""}, "some", 200, bfUntilClose, false, 0}},
      {"body until close ended by a reset",
       {"HTTP/1.0 200 OK\r\n\r\nsome"},
       scFailed,
       {H{"HTTP/1.0 200 OK", ""}, "some", 200, bfUntilClose, false, 0}},
      {"chunks stopped across a block: the finished chunks stay",
       {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n10002\r\n", block, "x"},
       scClosed,
       {H{"HTTP/1.0 200 OK", "Transfer-Encoding: chunked", ""}, "abc" + block.substr(0, 65533), 200,
        bfChunked, false, 65538}},
      {"inside a chunk",
       {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n12345"},
       scClosed,
       {H{"HTTP/1.0 200 OK", "Transfer-Encoding: chunked", ""}, "", 200, bfChunked, false, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.runs, false, c.stop), c.expected);
  }
}

TEST(HttpResponseReader, InterimAnswersLeaveNoTrace) {
  using H = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string response;
    TStopCause stop;
    TReadResult expected;
  };
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const TReadResult finalResult{
      H{"HTTP/1.1 200 OK", "Content-Length: 2", ""}, "ok", 200, bfLength, true, 2};
  const std::vector<Case> cases = {
      {"100 without header lines", "HTTP/1.1 100 Continue\r\n\r\n" + final, scClosed, finalResult},
      {"100 with header lines that would frame a body",
       "HTTP/1.1 100 Continue\r\nX-A: 1\r\nContent-Length: 99\r\nTransfer-Encoding: "
       "chunked\r\n\r\n" +
           final,
       scClosed, finalResult},
      {"102, then 103 with a folded line",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>;\r\n "
       "rel=preload\r\n\r\n" +
           final,
       scClosed, finalResult},
      {"101 is final",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw",
       scClosed,
       {H{"HTTP/1.1 101 Switching Protocols", "Upgrade: x", ""}, "raw", 101, bfUntilClose, true,
        0}},
      {"only an interim answer came",
       "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n",
       scTimeout,
       {H{}, "\r\n", 0, bfNone, false, 0}},
      {"stopped inside an interim answer",
       "HTTP/1.1 100 Continue\r\nX-A: 1\r\n",
       scTimeout,
       {H{}, "\r\n", 0, bfNone, false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read({c.response}, false, c.stop), c.expected);
  }
}

TEST(HttpResponseReader, StatusLineAndAnnouncedLengthAreReadOnce) {
  struct Case {
    const char* name;
    std::string response;
    bool head;
    bool statusLine;
    std::int64_t announced;
  };
  const std::vector<Case> cases = {
      {"length", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n", false, true, 12},
      {"the last valid length counts",
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: x\r\n\r\n", false, true, 3},
      {"a refused negative length announces none", "HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n",
       false, true, -1},
      {"chunked beside a length",
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", false, true,
       -1},
      {"none", "HTTP/1.0 200 OK\r\n\r\n", false, true, -1},
      {"HEAD", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", true, true, 10},
      {"the interim answer's length does not count",
       "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", false, true,
       -1},
      {"first line is no status line", "<html>\r\n", false, false, -1},
      {"stopped inside the header lines", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n", false, true,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers;
    TMemoryStream document;
    std::atomic<std::int64_t> downloadSize{0};
    THttpResponseReader reader(c.head, headers, document, downloadSize);
    reader.Feed(c.response.data(), c.response.size());
    reader.Stop(scTimeout);
    EXPECT_EQ(reader.StatusLineArrived(), c.statusLine);
    EXPECT_EQ(reader.AnnouncedLength(), c.announced);
  }
}

// Only the final answer's coding counts, repeated lines make one list, and a coding other than
// identity anywhere in it marks the body as encoded.
TEST(HttpResponseReader, ContentEncodingOfTheFinalAnswer) {
  struct Case {
    const char* name;
    std::string head;
    std::string encoding;
    bool encoded;
  };
  const std::vector<Case> cases = {
      {"none", "HTTP/1.1 200 OK\r\n", "", false},
      {"gzip", "HTTP/1.1 200 OK\r\ncontent-encoding:  gzip \r\n", "gzip", true},
      {"identity", "HTTP/1.1 200 OK\r\nContent-Encoding: Identity\r\n", "Identity", false},
      {"two lines", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Encoding: br\r\n",
       "identity, br", true},
      {"empty list items", "HTTP/1.1 200 OK\r\nContent-Encoding: , identity,\r\n", ", identity,",
       false},
      {"only the interim answer's",
       "HTTP/1.1 100 Continue\r\nContent-Encoding: gzip\r\n\r\nHTTP/1.1 200 OK\r\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers;
    TMemoryStream document;
    std::atomic<std::int64_t> downloadSize{0};
    THttpResponseReader reader(false, headers, document, downloadSize);
    const std::string response = c.head + "Content-Length: 2\r\n\r\nab";
    reader.Feed(response.data(), response.size());
    ASSERT_TRUE(reader.Complete());
    EXPECT_EQ(reader.ContentEncoding(), c.encoding);
    EXPECT_EQ(IsEncodedBody(reader.ContentEncoding()), c.encoded);
  }
}

// Takes whatever it is given.
class TStringSink : public TBodySink {
 public:
  bool BeginBody(int, TBodyFraming, std::int64_t) override { return true; }
  int Write(const char* data, std::size_t size) override {
    EXPECT_LE(size, THttpResponseReader::BlockSize);
    Body.append(data, size);
    return 0;
  }
  std::string Body;
};

// A response's bytes, and which of them are body bytes (not head or chunk framing).
struct TMarkedResponse {
  std::string Text;
  std::string Body;
  std::vector<bool> IsBody;

  void Add(const std::string& bytes, bool body) {
    Text += bytes;
    if (body) Body += bytes;
    IsBody.insert(IsBody.end(), bytes.size(), body);
  }
};

// A cut body keeps, in the sink, every byte that arrived (they are the file's bytes at their
// places); the document keeps only what finished units hold, and both agree on a whole body.
TEST(HttpResponseReader, SinkTakesEveryBodyByteWhereverTheStreamStops) {
  std::vector<TMarkedResponse> responses(3);
  responses[0].Add("HTTP/1.0 200 OK\r\nContent-Length: 140000\r\n\r\n", false);
  responses[0].Add(std::string(140000, 'L'), true);
  responses[1].Add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false);
  for (const std::size_t size : {std::size_t{30000}, std::size_t{50000}, std::size_t{70000}}) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    responses[1].Add(line, false);
    responses[1].Add(std::string(size, static_cast<char>('a' + size % 26)), true);
    responses[1].Add("\r\n", false);
  }
  responses[1].Add("0\r\n\r\n", false);
  responses[2].Add("HTTP/1.0 200 OK\r\n\r\n", false);
  responses[2].Add(std::string(140000, 'U'), true);
  for (const TMarkedResponse& response : responses) {
    SCOPED_TRACE(response.Text.substr(0, response.Text.find("\r\n\r\n")));
    for (std::size_t end = 0; end <= response.Text.size(); end += end < 200 ? 1 : 4099) {
      SCOPED_TRACE(end);
      std::vector<std::string> kept, sunkHeaders;
      TMemoryStream document, sunkDocument;
      std::atomic<std::int64_t> keptSize{0}, sunkSize{0};
      THttpResponseReader keeping(false, kept, document, keptSize);
      THttpResponseReader sinking(false, sunkHeaders, sunkDocument, sunkSize);
      TStringSink sink;
      sinking.SetSink(&sink);
      // Runs of 1000 bytes, so every way of crossing a block is met.
      for (std::size_t at = 0; at < end; at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, end - at);
        keeping.Feed(response.Text.data() + at, n);
        sinking.Feed(response.Text.data() + at, n);
      }
      if (!keeping.Done()) keeping.Stop(scFailed);
      if (!sinking.Done()) sinking.Stop(scFailed);
      ASSERT_EQ(sinking.ReachedBody(), keeping.ReachedBody());
      // Before any body the document holds only the mark of a missing response.
      if (!keeping.ReachedBody()) continue;
      const auto arrived = static_cast<std::size_t>(
          std::count(response.IsBody.begin(),
                     response.IsBody.begin() + static_cast<std::ptrdiff_t>(end), true));
      ASSERT_TRUE(sink.Body == response.Body.substr(0, arrived))
          << sink.Body.size() << " " << arrived;
      ASSERT_TRUE(sink.Body.compare(0, document.Size(), document.View()) == 0);
      ASSERT_EQ(sunkDocument.Size(), 0u);
      ASSERT_EQ(sinking.Complete(), keeping.Complete());
      ASSERT_TRUE(!keeping.Complete() || sink.Body == document.View());
      ASSERT_EQ(sinking.Sunk(), sinking.ReachedBody());
    }
  }
}

TEST(HttpMemoryStream, GrowsByDoublingAtMost) {
  TMemoryStream stream;
  const std::string piece(65536, 'p');
  for (std::size_t size = 0; size < (std::size_t{9} << 20); size += piece.size()) {
    stream.Append(piece.data(), piece.size());
    ASSERT_LE(stream.Capacity(), 2 * stream.Size());
  }
  EXPECT_EQ(stream.View(), std::string(std::size_t{9} << 20, 'p'));
  EXPECT_EQ(stream.Position(), 0u);
}

TEST(HttpMemoryStream, StagedBytesSurviveTheMoveToALargeBuffer) {
  TMemoryStream stream;
  stream.Append("head", 4);
  stream.Stage(0, "staged", 6);
  stream.Reserve(8u << 20);
  stream.Commit(6);
  EXPECT_EQ(stream.View(), "headstaged");
  TMemoryStream moved = std::move(stream);
  EXPECT_EQ(moved.View(), "headstaged");
  moved = TMemoryStream(moved);
  EXPECT_EQ(moved.View(), "headstaged");
}

TEST(HttpMemoryStream, StagedBytesStayOutsideUntilCommitted) {
  TMemoryStream stream;
  stream.Append("ab", 2);
  stream.Stage(0, "cd", 2);
  stream.Stage(2, "ef", 2);
  EXPECT_EQ(stream.View(), "ab");
  stream.Commit(4);
  EXPECT_EQ(stream.View(), "abcdef");

  TMemoryStream copy = stream;
  copy.SetPosition(4);
  copy.Write("XYZ", 3);
  EXPECT_EQ(copy.View(), "abcdXYZ");
  EXPECT_EQ(stream.View(), "abcdef");
  char out[4] = {};
  copy.SetPosition(5);
  EXPECT_EQ(copy.Read(out, 4), 2u);
  EXPECT_EQ(std::string(out, 2), "YZ");
  copy.Clear();
  EXPECT_EQ(copy.Size(), 0u);
  EXPECT_EQ(copy.Data(), nullptr);
}

}  // namespace
