// Tests for the NO_PROXY list and the proxy's address, which every platform transport reads alike.
#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace platform {
namespace {

TEST(ProxyTest, NoProxyEntriesCoverNamesAndAddresses) {
  struct Case {
    const char* url;
    const char* noProxy;
    bool bypasses;
  } cases[] = {
      {"https://api.example.com/", "", false},
      {"https://api.example.com/", "*", true},
      {"https://api.example.com/", "*.example.com", false},
      {"https://api.example.com/", "example.com", true},
      {"https://api.example.com/", ".EXAMPLE.com.", true},
      {"https://api.example.com./", "api.example.com", true},
      {"https://api.example.com/", "other.test,\tapi.example.com", true},
      {"https://api.example.com/", "pi.example.com", false},
      {"https://api.example.com/", "example.com/8", false},
      {"https://10.1.2.3/", "10.1.2.3", true},
      {"https://10.1.2.3/", "10.0.0.0/8", true},
      {"https://10.1.2.3/", "10.0.0.0/16", false},
      {"https://10.1.2.3/", "10.0.0.0/33", false},
      {"https://10.1.2.3/", "10.0.0.0/x", false},
      {"https://10.1.2.3/", "10", false},
      {"https://[2001:db8::1]/", "2001:db8::1", true},
      {"https://[2001:db8::1]/", "[2001:db8::1]", true},
      {"https://[2001:db8::1]/", "2001:db8::/32", true},
      {"https://[2001:db8::1]/", "2001:db9::/32", false},
      {"https://[2001:db8::1]/", "10.0.0.0/0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " with NO_PROXY " + c.noProxy);
    EXPECT_EQ(BypassesProxy(boost::urls::parse_uri(c.url).value(), c.noProxy), c.bypasses);
  }
}

TEST(ProxyTest, AddressIsWhereConnectionsToTheProxyGo) {
  struct Case {
    const char* proxy;
    const char* address;
  } cases[] = {
      {"http://proxy.example:3128", "proxy.example:3128"},
      {"http://jane:secret@proxy.example:3128/", "proxy.example:3128"},
      {"proxy.example:3128", "proxy.example:3128"},
      {"http://proxy.example", "proxy.example:1080"},
      {"proxy.example", "proxy.example:1080"},
      {"socks5://proxy.example", "proxy.example:1080"},
      {"HTTPS://proxy.example", "proxy.example:443"},
      {"https://proxy.example:8443", "proxy.example:8443"},
      {"http://[::1]:8080", "[::1]:8080"},
      {"http://", ""},
      {"http://a b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(ProxyAddress(c.proxy), c.address);
  }
}

}  // namespace
}  // namespace platform
