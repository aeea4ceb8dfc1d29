// Tests for the interactive sign-in: settings, the authorization URL, early ends.
#include "mcpclient/login.h"

#include <gtest/gtest.h>

#include <atomic>

#include "mcpclient/callback.h"
#include "mcpclient/oauth_error.h"
#include "platform/http_server.h"
#include "tests/support/browse.h"
#include "tests/support/loopback_server.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::Browse;
using testsupport::LoopbackServer;
using testsupport::QueryParam;

// An empty string, a null client and a duration of zero or less count as unset and take the
// default; other values come back as they were given.
TEST(LoginTest, DefaultsFillWhatIsEmptyZeroOrAbsent) {
  LoginConfig empty = loginDefaults({});
  EXPECT_EQ(empty.ClientName, "Quorvane MCP client");
  EXPECT_EQ(empty.ListenAddr, "127.0.0.1:0");
  EXPECT_EQ(empty.Timeout, base::Duration(5min));
  EXPECT_EQ(empty.CallbackWriteTimeout, base::Duration(10s));
  EXPECT_EQ(empty.LoginCommand, "login");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(empty.HTTPClient, nullptr);
  EXPECT_EQ(empty.HTTPClient->Timeout(), base::Duration(20s));

  // Each row's value goes into both duration fields in separate calls. One tick below zero gives
  // the defaults of 5min and 10s, while a single tick above zero is kept, as is 2h, so these
  // values meet neither a minimum nor a cap.
  struct Case {
    base::Duration given, wantTimeout, wantWrite;
  } timeouts[] = {
      {base::Duration(-1), base::Duration(5min), base::Duration(10s)},
      {base::Duration(-5min), base::Duration(5min), base::Duration(10s)},
      {base::Duration(1), base::Duration(1), base::Duration(1)},
      {base::Duration(2h), base::Duration(2h), base::Duration(2h)},
  };
  for (const auto& c : timeouts) {
    SCOPED_TRACE(c.given.count());
    EXPECT_EQ(loginDefaults({.Timeout = c.given}).Timeout, c.wantTimeout);
    EXPECT_EQ(loginDefaults({.CallbackWriteTimeout = c.given}).CallbackWriteTimeout, c.wantWrite);
  }

  // The later comparison is on the pointer, so the caller's own client has to come back, not a new
  // one with the same timeout.
  auto client = std::make_shared<platform::HttpClient>(3s);
  LoginConfig given = loginDefaults({.ClientName = "n",
                                     .HTTPClient = client,
                                     .ListenAddr = "[::1]:0",
                                     .LoginCommand = "q login"});
  EXPECT_EQ(given.ClientName, "n");
  EXPECT_EQ(given.HTTPClient, client);
  EXPECT_EQ(given.ListenAddr, "[::1]:0");
  EXPECT_EQ(given.LoginCommand, "q login");
}

// The initializer is positional: client id, redirect URI, resource, state, code challenge.
// Reordering the struct's string fields would still compile and would put values under the wrong
// keys.
const AuthorizationRequest kRequest{"cid", "http://127.0.0.1:5555/callback",
                                    "https://mcp.example/mcp", "st", "ch"};
// The parameters are in key order, with values form-escaped. A case can reuse this text whole only
// if none of its endpoint's surviving keys sorts between client_id and state; x=1 can simply be
// appended, but prompt or keep needs the string written out.
constexpr char kOwnParams[] =
    "client_id=cid&code_challenge=ch&code_challenge_method=S256&"
    "redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&"
    "resource=https%3A%2F%2Fmcp.example%2Fmcp&response_type=code&scope=mcp&state=st";

// The expected strings are compared whole, so parameter order and escaping are part of what is
// tested. A bare trailing "?" on the endpoint gives the same URL as none.
TEST(LoginTest, AuthorizationURLForm) {
  struct Case {
    std::string endpoint, want;
  } cases[] = {
      {"https://auth.example/authorize",
       std::string("https://auth.example/authorize?") + kOwnParams},
      {"https://auth.example/authorize?",
       std::string("https://auth.example/authorize?") + kOwnParams},
      // The endpoint's own parameters stay, in sorted position; scope and
      // state are replaced, as is every key of this sign-in's.
      {"https://auth.example/authorize?zeta=1&scope=openid&state=old&prompt=consent&audience=a+b",
       "https://auth.example/authorize?audience=a+b&client_id=cid&code_challenge=ch&"
       "code_challenge_method=S256&prompt=consent&"
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&"
       "resource=https%3A%2F%2Fmcp.example%2Fmcp&response_type=code&scope=mcp&state=st&zeta=1"},
      {"https://auth.example/a?client_id=x&client_id=y&response_type=token&"
       "code_challenge_method=plain",
       std::string("https://auth.example/a?") + kOwnParams},
      // Several values of a key keep their order; escapes are written anew.
      {"https://auth.example/a?x=2&x=1&q=%7e%20%2f",
       "https://auth.example/a?client_id=cid&code_challenge=ch&code_challenge_method=S256&q=~+%2F&"
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&"
       "resource=https%3A%2F%2Fmcp.example%2Fmcp&response_type=code&scope=mcp&state=st&x=2&x=1"},
      // A pair that cannot be decoded is dropped, alone.
      {"https://auth.example/a?bad=%zz&keep=1&semi=1;2",
       "https://auth.example/a?client_id=cid&code_challenge=ch&code_challenge_method=S256&keep=1&"
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&"
       "resource=https%3A%2F%2Fmcp.example%2Fmcp&response_type=code&scope=mcp&state=st"},
      // Host, port, path and fragment stay as they were.
      {"http://LOCALHOST:8080/o/Auth%20Z?x=1#frag",
       std::string("http://LOCALHOST:8080/o/Auth%20Z?") + kOwnParams + "&x=1#frag"},
  };
  // In the case with q=%7e%20%2f, the value decodes to "~ /" and is written back as "~+%2F". In
  // the one with bad=%zz&keep=1&semi=1;2, only keep=1 survives, because a raw semicolon spoils its
  // pair just as a bad escape does. Both client_id values of the repeated key give way to the
  // single cid.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    base::Result<std::string> url = authorizationURL(c.endpoint, kRequest);
    ASSERT_TRUE(url.has_value()) << url.error().Message();
    EXPECT_EQ(*url, c.want);
  }
}

// A bad escape in the path or the fragment, an unclosed IPv6 bracket and a raw tab each reject the
// whole endpoint. That differs from a bad escape in the query, where just the affected pair is
// dropped and the call succeeds.
TEST(LoginTest, AuthorizationEndpointThatDoesNotParseFails) {
  for (const char* endpoint : {"https://auth.example/%zz", "http://[::1/authorize",
                               "https://auth.example/a\tb", "https://auth.example/a#%zz"}) {
    SCOPED_TRACE(endpoint);
    base::Result<std::string> url = authorizationURL(endpoint, kRequest);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().Message(), "invalid authorization endpoint");
  }
}

// The listener fails before anything is asked of the network.
TEST(LoginTest, FailuresBeforeTheNetwork) {
  // Port 0 lets the system pick a free port. The listener has to stay open until the loop is done,
  // or the "address in use" case could bind the address and go on to the network.
  auto listener = platform::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener.has_value());
  std::string taken = (*listener)->Address();
  // Two rows fail on the URL rules. The other two use plain HTTP on loopback, which those rules
  // accept, so they get as far as the listener; its error prefix shows that they stopped there.
  // Only a prefix is compared, since the system's own wording follows it for the address in use.
  struct Case {
    std::string name;
    LoginConfig config;
    std::string prefix;
  } cases[] = {
      {"MCP URL",
       {.MCPURL = "ftp://example.com/mcp"},
       "Quorvane MCP URL must be an absolute HTTP(S) URL"},
      {"plain HTTP",
       {.MCPURL = "http://example.com/mcp"},
       "Quorvane MCP must use HTTPS outside localhost"},
      {"port out of range",
       {.MCPURL = "http://127.0.0.1:1/mcp", .ListenAddr = "127.0.0.1:99999"},
       "start local OAuth callback listener: listen tcp 127.0.0.1:99999: invalid port"},
      {"address in use",
       {.MCPURL = "http://127.0.0.1:1/mcp", .ListenAddr = taken},
       "start local OAuth callback listener: listen tcp " + taken + ": "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool presented = false;
    // The callback refers to this iteration's flag, so it must not run after the iteration ends.
    c.config.Present = [&](const std::string&, const std::string&) { presented = true; };
    base::Result<OAuthState> state = Login(base::Context::Background(), c.config);
    ASSERT_FALSE(state.has_value());
    EXPECT_TRUE(state.error().Message().starts_with(c.prefix)) << state.error().Message();
    EXPECT_FALSE(presented);
  }
}

// An authorization side on loopback whose answers the test arranges, for
// what the demo endpoint will not do: a broken endpoint, a code of the
// test's own making.
class ArrangedSide {
 public:
  // Defaults describe a sign-in that succeeds, so a test names just the answer it wants to change.
  struct Options {
    std::string authorizationEndpoint = "https://auth.example/authorize";
    int resourceStatus = 200;
    // The expiry check in the code exchange test counts on the 3600 seconds given here.
    std::string tokenReply =
        R"({"access_token":"at","refresh_token":"rt","token_type":"Bearer","expires_in":3600})";
  };

  // The handlers capture this and read the options and the server's address when a request
  // arrives, not when they are registered. The object therefore has to stay where it was built
  // while the server runs.
  explicit ArrangedSide(Options o) : o_(std::move(o)) {
    // The path ends in /mcp to match MCPURL(). The reply names this same server as the
    // authorization server, which leads discovery to the next handler. With another status the
    // body is still sent.
    server_.Handle("GET", "/.well-known/oauth-protected-resource/mcp",
                   [this](const testsupport::SeenRequest&, testsupport::Reply& res) {
                     res.status = o_.resourceStatus;
                     res.SetContent(R"({"authorization_servers":[")" + server_.Url("") + R"("]})",
                                    "application/json");
                   });
    // The authorization endpoint may be a host that does not exist, because the tests never open
    // it: Present takes the state from the URL and calls the redirect address directly. The other
    // endpoints point back to this server.
    server_.Handle("GET", "/.well-known/oauth-authorization-server",
                   [this](const testsupport::SeenRequest&, testsupport::Reply& res) {
                     res.SetContent(R"({"authorization_endpoint":")" + o_.authorizationEndpoint +
                                        R"(","token_endpoint":")" + server_.Url("/token") +
                                        R"(","registration_endpoint":")" +
                                        server_.Url("/register") + R"(","revocation_endpoint":")" +
                                        server_.Url("/revoke") + R"("})",
                                    "application/json");
                   });
    server_.Handle("POST", "/register",
                   [](const testsupport::SeenRequest&, testsupport::Reply& res) {
                     res.status = 201;
                     res.SetContent(R"({"client_id":"arranged"})", "application/json");
                   });
    server_.Handle("POST", "/token",
                   [this](const testsupport::SeenRequest&, testsupport::Reply& res) {
                     res.SetContent(o_.tokenReply, "application/json");
                   });
    // Started last, once the routes are in place.
    server_.Start();
  }
  std::string MCPURL() const { return server_.Url("/mcp"); }
  std::string Url(std::string_view path) const { return server_.Url(path); }
  // The requests seen for `path`, oldest first.
  std::vector<testsupport::SeenRequest> Seen(std::string_view path) const {
    std::vector<testsupport::SeenRequest> found;
    for (const auto& seen : server_.Seen()) {
      if (seen.path == path) found.push_back(seen);
    }
    return found;
  }

 private:
  // Declared before the server so that it is destroyed after it, since the handlers read it.
  Options o_;
  LoopbackServer server_;
};

TEST(LoginTest, DiscoveryErrorIsReturnedUnchanged) {
  // The 404 comes from the first discovery document. The message carries no "sign-in failed"
  // prefix, and the error can still be read as an OAuthError with its status code.
  ArrangedSide side({.resourceStatus = 404});
  base::Result<OAuthState> state = Login(
      base::Context::Background(),
      {.MCPURL = side.MCPURL(), .Present = [](auto&, auto&) { ADD_FAILURE() << "presented"; }});
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(),
            "discover Quorvane MCP authorization: server returned HTTP 404");
  const OAuthError* oauth = base::As<OAuthError>(state.error());
  ASSERT_NE(oauth, nullptr);
  EXPECT_EQ(oauth->StatusCode, 404);
}

// A broken authorization endpoint is found after the registration and
// before anything is served or shown.
TEST(LoginTest, AuthorizationEndpointThatDoesNotParseFailsAfterRegistration) {
  ArrangedSide side({.authorizationEndpoint = "https://auth.example/%zz"});
  base::Result<OAuthState> state = Login(
      base::Context::Background(),
      {.MCPURL = side.MCPURL(), .Present = [](auto&, auto&) { ADD_FAILURE() << "presented"; }});
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(), "invalid authorization endpoint");
  EXPECT_EQ(side.Seen("/register").size(), 1u);
}

// The code goes to the token endpoint exactly as the callback delivered it,
// white space and all, beside the redirect URI that was registered.
TEST(LoginTest, CodeIsExchangedExactlyAsDeliveredAndTheSignInIsFilled) {
  // The MCP URL is passed with a trailing "/", yet the resource parameter and the stored MCPURL
  // are expected without it, because the address is put into canonical form first.
  ArrangedSide side({});
  std::string redirect, page;
  base::Instant before = base::Instant::Now();
  // Present plays the browser: it calls the redirect address with a code and the state taken from
  // the authorization URL. The callback must already be served at that point, and Present must
  // have finished before Login returns, since redirect and page are read afterwards.
  base::Result<OAuthState> state = Login(
      base::Context::Background(),
      {.MCPURL = side.MCPURL() + "/", .Present = [&](const std::string& url, const std::string& r) {
         redirect = r;
         // The code decodes to " c&d " with a space at either end. Form-escaping it again gives
         // +c%26d+, so trimming anywhere on the way would show in the token request.
         page = Browse(r + "?code=+c%26d+&state=" + QueryParam(url, "state")).body;
       }});
  base::Instant after = base::Instant::Now();
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  EXPECT_EQ(page, kSuccessPage);

  std::vector<testsupport::SeenRequest> tokens = side.Seen("/token");
  ASSERT_EQ(tokens.size(), 1u);
  // Refers into tokens, which has to outlive it.
  const std::string& body = tokens[0].body;
  SCOPED_TRACE(body);
  // Keys are sorted, which puts the random verifier third and lets the fixed part be compared as a
  // prefix.
  EXPECT_TRUE(body.starts_with("client_id=arranged&code=+c%26d+&code_verifier="));
  // QueryParam expects a URL, hence the added "?". 43 characters is the shortest verifier PKCE
  // allows.
  EXPECT_EQ(QueryParam("?" + body, "code_verifier").size(), 43u);
  EXPECT_EQ(QueryParam("?" + body, "redirect_uri"), redirect);
  EXPECT_EQ(QueryParam("?" + body, "resource"), side.MCPURL());

  EXPECT_EQ(state->MCPURL, side.MCPURL());
  EXPECT_EQ(state->ClientID, "arranged");
  EXPECT_EQ(state->TokenEndpoint, side.Url("/token"));
  EXPECT_EQ(state->RevocationEndpoint, side.Url("/revoke"));
  EXPECT_EQ(state->AccessToken, "at");
  EXPECT_EQ(state->RefreshToken, "rt");
  EXPECT_EQ(state->ExpiresAt.OffsetSeconds(), 0);
  // The clock is read before and after Login, so the expiry has to fall between the two readings
  // plus an hour. With readings of 12:00:00 and 12:00:02, anything from 13:00:00 to 13:00:02
  // passes, both ends included.
  EXPECT_FALSE(state->ExpiresAt.Before(before.Add(3600s)));
  EXPECT_FALSE(state->ExpiresAt.After(after.Add(3600s)));
}

// A code of white space alone gets the failure page, and the sign-in
// fails without asking the token endpoint.
TEST(LoginTest, WhiteSpaceCodeFailsAndItsPageSaysSo) {
  ArrangedSide side({});
  platform::HttpResponse page;
  base::Result<OAuthState> state =
      Login(base::Context::Background(),
            {.MCPURL = side.MCPURL(), .Present = [&](const std::string& url, const std::string& r) {
               // The code decodes to space, tab, space, so it is present but blank. The state is
               // the right one, which leaves the code as the sole reason for the failure.
               page = Browse(r + "?code=+%09%20&state=" + QueryParam(url, "state"));
             }});
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(), "sign-in failed: no authorization code returned");
  // The failure page is still served with status 200, so the body is what tells it from success.
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, kFailurePage);
  EXPECT_TRUE(side.Seen("/token").empty());
}

}  // namespace
}  // namespace mcpclient
