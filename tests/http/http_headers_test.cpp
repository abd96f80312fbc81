// What callers read of a response's header lines: named values, the validator, Content-Range,
// the codes that carry a file or redirect, and the redirection's address.
#include "http/http_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(HttpHeaders, NamedValuesAndTheValidator) {
  const std::vector<std::string> headers = {"HTTP/1.1 200 OK",
                                            "Location-Hint: no",
                                            "LOCATION:  /next \t",
                                            "Location: /second",
                                            "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT",
                                            ""};
  EXPECT_EQ(FindLocation(headers), "/next");
  EXPECT_EQ(FindHeader(headers, "location-hint"), "no");
  EXPECT_EQ(FindHeader(headers, "content-range"), "");
  // The status line is no header line, whatever it holds.
  EXPECT_EQ(FindHeader({"Location: /x"}, "location"), "");

  EXPECT_EQ(FindValidator(headers), "Tue, 15 Nov 1994 08:12:31 GMT");
  // A strong ETag first; a weak one is no validator for If-Range, so the date stands in.
  const std::vector<std::pair<std::vector<std::string>, std::string>> validators = {
      {{"ETag: \"a\x01z\"", "Last-Modified: d"}, "\"az\""},
      {{"Last-Modified: d", "ETag: W/\"az\""}, "d"},
      {{"ETag: W/\"az\""}, ""},
      {{}, ""},
  };
  for (const auto& [lines, expected] : validators) {
    std::vector<std::string> answer = {"HTTP/1.1 200 OK"};
    answer.insert(answer.end(), lines.begin(), lines.end());
    answer.emplace_back();
    SCOPED_TRACE(expected);
    EXPECT_EQ(FindValidator(answer), expected);
  }
}

TEST(HttpHeaders, ContentRange) {
  struct Case {
    std::string value;
    bool valid;
    std::int64_t first, total;
  };
  const std::vector<Case> cases = {
      {"bytes 100-199/200", true, 100, 200},
      {"Bytes  0-0/1", true, 0, 1},
      {"bytes */5000", true, -1, 5000},
      // webfs' answer for a part that is already whole: the last byte before the first.
      {"bytes 65536-65535/65536", false, 0, 0},
      {"bytes 0-200/200", false, 0, 0},
      {"bytes 5-/10", false, 0, 0},
      {"bytes 0-1", false, 0, 0},
      {"items 0-1/2", false, 0, 0},
      {"bytes 0-1/2x", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::int64_t first = 0, total = 0;
    ASSERT_EQ(ParseContentRange(c.value, first, total), c.valid);
    if (c.valid) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(total, c.total);
    }
  }
}

TEST(HttpHeaders, CodesThatCarryTheFileOrRedirect) {
  for (const int code : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectCode(code)) << code;
  for (const int code : {200, 300, 304, 305, 306, 309, 404})
    EXPECT_FALSE(IsRedirectCode(code)) << code;
  for (const int code : {200, 206, 299}) EXPECT_TRUE(IsSuccessCode(code)) << code;
  for (const int code : {0, 199, 300, 416}) EXPECT_FALSE(IsSuccessCode(code)) << code;
}

// RFC 3986, 5.4, against its base address, and the addresses the program meets.
TEST(HttpHeaders, ResolveLocation) {
  struct Case {
    std::string base, location, expected;
  };
  const std::string rfc = "http://a/b/c/d;p?q";
  const std::vector<Case> cases = {
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      // RFC 3986 keeps the fragments; they never go to a server, so they are dropped.
      {rfc, "#s", "http://a/b/c/d;p?q"},
      {rfc, "g?y#s", "http://a/b/c/g?y"},
      {rfc, "g#s/../x", "http://a/b/c/g"},
      {"http://a/b#base", "c", "http://a/c"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
      {rfc, "http:g", "http:g"},
      {"http://127.0.0.1:8080/pliki/f?krok=1", "/pliki/f?krok=2",
       "http://127.0.0.1:8080/pliki/f?krok=2"},
      {"http://host.test", "f.mp3", "http://host.test/f.mp3"},
      {"http://host.test/a", "HTTP://Other.test:81/b", "http://Other.test:81/b"},
      // The client reads an address without a scheme as http.
      {"cdn.test/dir/f", "g", "http://cdn.test/dir/g"},
      {"http://host.test/a", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.expected);
  }
}

}  // namespace
