// no_proxy's blocks of addresses, which match hosts written as addresses and never names.
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NoProxy, BlocksMatchTheAddressesInThem) {
  struct Case {
    const char* List;
    const char* Host;
    bool Direct;
  };
  const Case cases[] = {
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/8", "127.255.1.2", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"other.example, 10.0.0.0/8", "10.20.30.40", true},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.100", false},
      {"192.168.1.7/32", "192.168.1.7", true},
      {"192.168.1.7/32", "192.168.1.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"::1/128", "::1", true},
      {"::1/128", "::2", false},
      {"[::1]/128", "::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      // A name is not resolved for a block; the families never mix.
      {"127.0.0.0/8", "localhost", false},
      {"127.0.0.0/8", "::1", false},
      {"::/0", "127.0.0.1", false},
      // A block that is none matches nothing.
      {"127.0.0.0/33", "127.0.0.1", false},
      {"127.0.0.0/", "127.0.0.1", false},
      {"127.0.0.0/x", "127.0.0.1", false},
      {"localhost/8", "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.List) + " / " + c.Host);
    EXPECT_EQ(BypassesProxy(c.List, c.Host, "80"), c.Direct);
  }
  // The route follows: an address in a block goes directly.
  EXPECT_FALSE(ProxyFor({"proxy.example", "", "10.0.0.0/8"}, SplitUrl("http://10.1.2.3/f")));
  EXPECT_TRUE(ProxyFor({"proxy.example", "", "10.0.0.0/8"}, SplitUrl("http://11.1.2.3/f")));
}

}  // namespace
