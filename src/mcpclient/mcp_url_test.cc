// Tests for the MCP endpoint address rules.
#include "mcpclient/mcp_url.h"

#include <gtest/gtest.h>

namespace mcpclient {
namespace {

// Table-driven checks of CanonicalMCPURL and IsLoopbackHost. The URL tables pair an input with
// either its canonical text or the exact error message, and each accepted result is fed back in to
// show that a second pass changes nothing. The host table calls IsLoopbackHost directly with bare
// hosts, so its rules are pinned apart from URL parsing. The two message constants are compared in
// full, so a change of wording in the implementation has to be made here as well.
constexpr char kNotAbsolute[] = "Quorvane MCP URL must be an absolute HTTP(S) URL";
constexpr char kNeedsHTTPS[] = "Quorvane MCP must use HTTPS outside localhost";

// The rows expect trailing slashes to be judged on the decoded path. "/a%2f" decodes to "/a/" and
// shrinks to "/a"; "/a%20/%2F/" decodes to "/a ///" and shrinks to "/a ", written "/a%20". In
// "/a%2Fb/" only the last slash goes, so the inner escape survives.
TEST(CanonicalMCPURLTest, Canonicalises) {
  // Input first, canonical text second. In a new row, mind that a hex escape swallows every hex
  // digit after it: "\xa0https" works because h is none, but a following digit or letter a to f
  // would need the literal split in two.
  const std::pair<const char*, const char*> cases[] = {
      // White space trimmed, scheme lowered, host case kept, path defaulted.
      {" \t HTTPS://LocalHost:8080 \r\n", "https://LocalHost:8080/mcp"},
      {"\xc2\xa0https://localhost/mcp\xe2\x80\x83", "https://localhost/mcp"},
      {"https://localhost", "https://localhost/mcp"},
      {"https://localhost/", "https://localhost/mcp"},
      {"https://localhost///", "https://localhost/mcp"},
      {"https://localhost/mcp/", "https://localhost/mcp"},
      {"https://localhost/a/b//", "https://localhost/a/b"},
      {"https://localhost/MCP", "https://localhost/MCP"},
      {"https://localhost:443/mcp", "https://localhost:443/mcp"},
      {"HtTpS://Mcp.Quorvane.Example/mcp", "https://Mcp.Quorvane.Example/mcp"},
      {"https://localhost:/mcp", "https://localhost:/mcp"},
      {"https://[2001:DB8::1]:8443/v1/mcp/", "https://[2001:DB8::1]:8443/v1/mcp"},
      {"https://10.0.0.1/mcp", "https://10.0.0.1/mcp"},
      {"https://:443/mcp", "https://:443/mcp"},
      {"https://localhost/a/../b/", "https://localhost/a/../b"},
      // The empty query marker stays; an empty fragment marker goes.
      {"https://localhost/mcp?", "https://localhost/mcp?"},
      {"https://localhost/mcp?#", "https://localhost/mcp?"},
      {"https://localhost/mcp#", "https://localhost/mcp"},
      {"https://localhost?", "https://localhost/mcp?"},
      {"https://localhost/mcp/?", "https://localhost/mcp?"},
      // Escapes of the path: kept where they still spell the shortened path.
      {"https://localhost/a%20b/", "https://localhost/a%20b"},
      {"https://localhost/%7Euser/mcp", "https://localhost/%7Euser/mcp"},
      {"https://localhost/a%2Fb/", "https://localhost/a%2Fb"},
      {"https://localhost/a%2f", "https://localhost/a"},
      {"https://localhost/%2F", "https://localhost/mcp"},
      {"https://localhost/a%20/%2F/", "https://localhost/a%20"},
      {"https://localhost/a b/", "https://localhost/a%20b"},
      {"https://localhost/m\xc3\xbc/", "https://localhost/m%C3%BC"},
      {"https://localhost/{x}|y", "https://localhost/%7Bx%7D%7Cy"},
      // Plain HTTP on loopback hosts.
      {"http://localhost:8080", "http://localhost:8080/mcp"},
      {"http://LocalHost/mcp", "http://LocalHost/mcp"},
      {"http://127.0.0.1:8080/mcp", "http://127.0.0.1:8080/mcp"},
      {"http://127.200.1.1/mcp", "http://127.200.1.1/mcp"},
      {"http://[::1]:8080/mcp", "http://[::1]:8080/mcp"},
      {"http://[::ffff:127.0.0.1]/mcp", "http://[::ffff:127.0.0.1]/mcp"},
      {"HTTP://127.0.0.1/mcp?#", "http://127.0.0.1/mcp?"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    base::Result<std::string> got = CanonicalMCPURL(in);
    // ASSERT leaves the whole test, not just this row, so rows after a refused one do not run. It
    // has to come before the dereference below, which needs a value.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, want);
    // The canonical form is a fixed point.
    base::Result<std::string> again = CanonicalMCPURL(*got);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got);
  }
}

TEST(CanonicalMCPURLTest, RefusesWhatCannotBeSignedInAgainst) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://localhost/mcp?x=1", kNotAbsolute},
      {"https://localhost/mcp??", kNotAbsolute},
      {"https://localhost/mcp?#x", kNotAbsolute},
      {"https://localhost/mcp#top", kNotAbsolute},
      {"https://localhost/mcp#?", kNotAbsolute},
      {"https://user@localhost/mcp", kNotAbsolute},
      {"https://user:pw@localhost/mcp", kNotAbsolute},
      {"https://@localhost/mcp", kNotAbsolute},
      {"ftp://localhost/mcp", kNotAbsolute},
      {"mailto:someone@quorvane.example", kNotAbsolute},
      {"localhost/mcp", kNotAbsolute},
      {"localhost:8080/mcp", kNotAbsolute},
      {"//localhost/mcp", kNotAbsolute},
      {"/mcp", kNotAbsolute},
      {"https:///mcp", kNotAbsolute},
      {"https://", kNotAbsolute},
      {"https:localhost/mcp", kNotAbsolute},
      {"https:/localhost/mcp", kNotAbsolute},
      {"", kNotAbsolute},
      {" \t ", kNotAbsolute},
      {"https://local host/mcp", kNotAbsolute},
      {"https://localhost:port/mcp", kNotAbsolute},
      {"https://localhost:80x/mcp", kNotAbsolute},
      {"https://localhost:-1", kNotAbsolute},
      {"http://127.0.0.1:8080x", kNotAbsolute},
      {"https://localhost/a%zz", kNotAbsolute},
      {"https://localhost/a\tb", kNotAbsolute},
      {"https://localhost/a\x7f", kNotAbsolute},
      {"1https://localhost/mcp", kNotAbsolute},
      {"ftp://localhost/mcp?x", kNotAbsolute},
      // Plain HTTP anywhere else.
      {"http://:8080/mcp", kNeedsHTTPS},
      {"http://example.com/mcp", kNeedsHTTPS},
      {"http://foo.localhost/mcp", kNeedsHTTPS},
      {"http://localhost./mcp", kNeedsHTTPS},
      {"http://10.0.0.1/mcp", kNeedsHTTPS},
      {"http://127.1/mcp", kNeedsHTTPS},
      {"http://127.0.0.01/mcp", kNeedsHTTPS},
      {"http://[::2]/mcp", kNeedsHTTPS},
      {"http://[::ffff:10.0.0.1]/mcp", kNeedsHTTPS},
      {"http://[v1.localhost]/mcp", kNeedsHTTPS},
      {"http://%6cocalhost/mcp", kNeedsHTTPS},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    base::Result<std::string> got = CanonicalMCPURL(in);
    // The streamed value is evaluated only when the assertion fails, which is just when a value
    // exists to be shown.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Message(), want);
  }
}

// The same input gives the same text twice, yet base::Is must not match one error with the other.
// A caller therefore can't recognise this refusal by comparing it with an earlier error.
TEST(CanonicalMCPURLTest, ErrorsAreNewValues) {
  base::Result<std::string> a = CanonicalMCPURL("ftp://x");
  base::Result<std::string> b = CanonicalMCPURL("ftp://x");
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_FALSE(base::Is(a.error(), b.error()));
}

TEST(IsLoopbackHostTest, Hosts) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"LocalHost", true},
      {"localho\xc5\xbft", true},  // U+017F LATIN SMALL LETTER LONG S folds to s
      {"127.0.0.1", true},
      {"127.0.0.0", true},
      {"127.255.255.255", true},
      {"127.200.1.1", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0000::0001", true},
      {"::ffff:127.0.0.1", true},
      {"::FFFF:127.1.2.3", true},
      {"", false},
      {"[::1]", false},
      {"127.0.0.01", false},
      {"127.1", false},
      {"127.0.0.256", false},
      {"127.0.0.1 ", false},
      {" localhost", false},
      {"::1%eth0", false},
      {"::1%25eth0", false},
      {"localhost.", false},
      {"foo.localhost", false},
      {"localhost:80", false},
      {"localhos", false},
      {"localhostt", false},
      {"\xef\xbd\x8cocalhost", false},  // a fullwidth l is another letter
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"1.127.0.0", false},
      {"0.0.0.0", false},
      {"::", false},
      {"::2", false},
      {"::127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:7f00:1", true},
      {"example.com", false},
  };
  for (const auto& [host, want] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(IsLoopbackHost(host), want);
  }
}

}  // namespace
}  // namespace mcpclient
