// Tests for origin texts, the origin-pinned client and the checks of advertised addresses.
#include "cli/oauth_origin.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_server.h"

namespace cli {
namespace {

using testsupport::LoopbackServer;

TEST(OriginOfTest, Table) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://LocalHost/mcp", "https://localhost:443"},
      {"https://localhost:/mcp", "https://localhost:443"},
      {"HTTP://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"https://[::1]/", "https://[::1]:443"},
      {"https://[::1]:8080/mcp", "https://[::1]:8080"},
      {"https://[FE80::1]/", "https://[fe80::1]:443"},
      {"https://localhost:0443", "https://localhost:0443"},
      {"  https://Example.COM/mcp?q#f \n", "https://example.com:443"},
      {"http://example.com", "http://example.com:80"},
      // The port is taken after the last ":" of the authority as written.
      {"http://127.0.0.1:8080:1/x", "http://[127.0.0.1:8080]:1"},
      {"http://127.0.0.1:8080:/x", "http://[127.0.0.1:8080]:80"},
      {"http://127.0.0.1:8080:1?x", "http://[127.0.0.1:8080]:1"},
      {"ftp://example.com/file", ""},
      {"https://user:pw@example.com/", ""},
      {"https://user@example.com/", ""},
      {"example.com/mcp", ""},
      {"/mcp", ""},
      {"", ""},
      {"https://exa mple.com/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(originOf(c.url), c.want);
  }
}

TEST(CheckEndpointTest, SameOriginPassesAndOthersAreRefusedWithTheirText) {
  const std::string mcp = "https://localhost/mcp";
  for (const char* ok : {"https://LOCALHOST/oauth/token", "https://localhost:443/register?x=1"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(checkEndpoint(mcp, ok).has_value());
  }
  struct Case {
    std::string endpoint;
    std::string want;
  } cases[] = {
      {"http://localhost/token",
       "the server advertised \"http://localhost/token\", which is not an address on "
       "https://localhost:443"},
      {"https://localhost:8080/token",
       "the server advertised \"https://localhost:8080/token\", which is not an address on "
       "https://localhost:443"},
      {"", "the server advertised \"\", which is not an address on https://localhost:443"},
      {"https://evil.example/" + std::string(179, 'a'),
       "the server advertised \"https://evil.example/" + std::string(99, 'a') +
           "...\", which is not an address on https://localhost:443"},
      {"https://evil.example/" + std::string(99, 'a'),
       "the server advertised \"https://evil.example/" + std::string(99, 'a') +
           "\", which is not an address on https://localhost:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    base::Result<void> r = checkEndpoint(mcp, c.endpoint);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // An MCP URL without a usable origin matches nothing, not even itself.
  EXPECT_FALSE(checkEndpoint("ftp://x/mcp", "ftp://x/mcp").has_value());
}

TEST(ValidateMetadataTest, IssuerThenEachEndpointInOrder) {
  const std::string mcp = "https://localhost/mcp";
  const mcpclient::ServerMetadata good{
      .Issuer = "https://localhost",
      .AuthorizationEndpoint = "https://localhost/authorize",
      .TokenEndpoint = "https://localhost/token",
      .RegistrationEndpoint = "https://localhost/register",
      .RevocationEndpoint = "",
  };
  struct Case {
    const char* name;
    void (*change)(mcpclient::ServerMetadata&);
    const char* want;  // nullptr: passes
  } cases[] = {
      {"all on the origin, no revocation", [](mcpclient::ServerMetadata&) {}, nullptr},
      {"revocation on the origin",
       [](mcpclient::ServerMetadata& m) { m.RevocationEndpoint = "https://localhost/revoke"; },
       nullptr},
      {"empty issuer", [](mcpclient::ServerMetadata& m) { m.Issuer = ""; },
       "the server's issuer \"\" is not https://localhost:443"},
      {"issuer elsewhere", [](mcpclient::ServerMetadata& m) { m.Issuer = "https://idp.example"; },
       "the server's issuer \"https://idp.example\" is not https://localhost:443"},
      {"token endpoint elsewhere",
       [](mcpclient::ServerMetadata& m) { m.TokenEndpoint = "https://idp.example/token"; },
       "token_endpoint: the server advertised \"https://idp.example/token\", which is not an "
       "address on https://localhost:443"},
      {"authorization before registration",
       [](mcpclient::ServerMetadata& m) {
         m.AuthorizationEndpoint = "http://localhost/a";
         m.RegistrationEndpoint = "http://localhost/r";
       },
       "authorization_endpoint: the server advertised \"http://localhost/a\", which is not an "
       "address on https://localhost:443"},
      {"registration elsewhere",
       [](mcpclient::ServerMetadata& m) { m.RegistrationEndpoint = "https://localhost:1/r"; },
       "registration_endpoint: the server advertised \"https://localhost:1/r\", which is not an "
       "address on https://localhost:443"},
      {"white-space revocation",
       [](mcpclient::ServerMetadata& m) { m.RevocationEndpoint = std::string(1, ' '); },
       "revocation_endpoint: the server advertised \" \", which is not an address on "
       "https://localhost:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mcpclient::ServerMetadata m = good;
    c.change(m);
    base::Result<void> r = validateMetadata(mcp, m);
    if (c.want == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
}

class PinnedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elsewhere_.Handle("GET", "/target",
                      [](const testsupport::SeenRequest&, testsupport::Reply& res) {
                        res.SetContent("reached", "text/plain");
                      });
    elsewhere_.Start();
    home_.Handle("GET", "/ok", [](const testsupport::SeenRequest&, testsupport::Reply& res) {
      res.SetContent("home", "text/plain");
    });
    home_.Handle("GET", "/away", [this](const testsupport::SeenRequest&, testsupport::Reply& res) {
      res.Redirect(elsewhere_.Url("/target"));
    });
    home_.Start();
  }

  base::Result<platform::HttpResponse> get(const platform::HttpClient& client,
                                           const std::string& url) {
    base::Result<platform::HttpRequest> req = platform::NewRequest(nullptr, "GET", url);
    if (!req.has_value()) return req.error();
    return client.Do(std::move(*req));
  }

  LoopbackServer home_, elsewhere_;
};

TEST_F(PinnedClientTest, PassesItsOriginAndRefusesEveryOtherHop) {
  platform::HttpClient base(std::chrono::seconds(10));
  platform::HttpClient pinned = pinnedToOrigin(base, home_.Url("/mcp"));
  EXPECT_EQ(pinned.Timeout(), base.Timeout());

  base::Result<platform::HttpResponse> ok = get(pinned, home_.Url("/ok"));
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->body, "home");

  // The redirect is refused at its hop: the other origin is never contacted.
  base::Result<platform::HttpResponse> away = get(pinned, home_.Url("/away"));
  ASSERT_FALSE(away.has_value());
  const std::string homeOrigin = "http://127.0.0.1:" + std::to_string(home_.Port());
  EXPECT_NE(away.error().Message().find("refusing to contact " + elsewhere_.Url("/target") +
                                        ": sign-in endpoints must stay on " + homeOrigin),
            std::string::npos)
      << away.error().Message();
  EXPECT_TRUE(elsewhere_.Seen().empty());

  // A password in a refused URL never shows.
  std::string withPassword = "http://user:secret@127.0.0.1:" + std::to_string(home_.Port()) + "/ok";
  base::Result<platform::HttpResponse> pw = get(pinned, withPassword);
  ASSERT_FALSE(pw.has_value());
  EXPECT_EQ(pw.error().Message().find("secret"), std::string::npos) << pw.error().Message();
  EXPECT_NE(pw.error().Message().find("refusing to contact http://user:xxxxx@127.0.0.1:"),
            std::string::npos)
      << pw.error().Message();
  EXPECT_EQ(home_.Seen().size(), 2u);  // /ok and /away, nothing else
}

TEST_F(PinnedClientTest, NoUsableOriginRefusesEverything) {
  platform::HttpClient pinned = pinnedToOrigin(platform::HttpClient(), "ftp://127.0.0.1/mcp");
  base::Result<platform::HttpResponse> r = get(pinned, home_.Url("/ok"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("sign-in endpoints must stay on "), std::string::npos);
  EXPECT_TRUE(home_.Seen().empty());
}

}  // namespace
}  // namespace cli
