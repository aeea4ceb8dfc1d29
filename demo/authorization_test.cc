// Tests of the demo endpoint's authorization side, end to end through the OAuth client library.
#include "demo/authorization.h"

#include <atomic>
#include <functional>

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "demo/crypto.h"
#include "demo/endpoint.h"
#include "mcpclient/discovery.h"
#include "mcpclient/form.h"
#include "mcpclient/oauth_error.h"
#include "mcpclient/registration.h"
#include "mcpclient/tokens.h"

namespace demo {
namespace {

using namespace std::chrono_literals;
using mcpclient::Form;
using mcpclient::OAuthError;
using mcpclient::TokenResponse;

// Drives the authorization server over loopback HTTP through the OAuth client library and checks
// both what it grants and what it refuses. A fixture starts an endpoint on a free port and gives
// it a clock that moves only when a test advances it, so expiry is tested to the second without
// waiting. Its helpers chain into a sign-in: discovery, registration, approval, then code
// exchange, each step needing the result of the one before. The refusal tests mostly take a
// request known to be good, change one thing, and then check that the refusal used nothing up.
// Server state is read back through the endpoint's Authorization() object and by pinging /mcp with
// a token.
constexpr char kRedirect[] = "http://127.0.0.1:5000/callback";
// 43 characters long, the same length as the wrong verifier in CodeExchangesThatAreRefused, so
// that case fails on the challenge and not on length.
constexpr char kVerifier[] = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

// What a finished sign-in leaves.
struct SignIn {
  // Kept with the tokens because later refreshes and revocations need the token and revocation
  // endpoints it names.
  mcpclient::ServerMetadata meta;
  std::string clientID;
  TokenResponse tokens;
};

// A fresh fixture, and so a fresh endpoint with zero counts and no clients, is built for each
// test. The helpers that return a value report failures with EXPECT and hand back an empty value,
// since gtest's ASSERT macros need a void function.
class AuthorizationSideTest : public ::testing::Test {
 protected:
  // Starts with the default policy: access tokens live 3600 s and refresh tokens never expire. A
  // test that needs other options calls start again before it signs in.
  void SetUp() override { start({}); }

  // (Re)starts the endpoint; its clock stands still but for advanceClock.
  void start(EndpointOptions options) {
    // The lambda reads the fixture through this, so the fixture's clock members must outlive the
    // endpoint. A restart does not reset the skew: time already advanced stays advanced.
    options.tokens.now = [this] { return clockStart_ + std::chrono::seconds(skew_.load()); };
    // The process-wide client transport keeps its connections open.
    options.idleTimeout = 1s;
    // Replacing the endpoint drops the previous one with its clients, codes, tokens and counts.
    // Anything obtained before a restart, the origin included, must be fetched again.
    endpoint_ = std::make_unique<Endpoint>(std::move(options));
    // Port 0 lets the system choose a free port, so tests can run side by side. The port is known
    // only after Bind, which is why URLs are taken from endpoint_ and not from constants.
    base::Result<int> port = endpoint_->Bind(0);
    // A failed ASSERT returns from start alone, which keeps Start from running on an unbound
    // endpoint. From SetUp it also makes gtest skip the test body; from a test body the test would
    // go on.
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    endpoint_->Start();
  }

  // Advances add up: 119 s and then 1 s put the clock 120 s past its start.
  void advanceClock(std::chrono::seconds by) { skew_ += by.count(); }

  mcpclient::ServerMetadata discover() {
    base::Result<mcpclient::ServerMetadata> meta =
        mcpclient::Discover(ctx_, client_, endpoint_->MCPURL());
    EXPECT_TRUE(meta.has_value()) << meta.error().Message();
    return meta.has_value() ? *meta : mcpclient::ServerMetadata{};
  }

  // Registers a new client on each call, even for the same name and redirect; returns an empty
  // string on failure. The redirect given here must be the one later sent in the authorization
  // request.
  std::string registerClient(const mcpclient::ServerMetadata& meta,
                             const std::string& redirect = kRedirect) {
    base::Result<std::string> id = mcpclient::RegisterClient(
        ctx_, client_, meta.RegistrationEndpoint, "test client", redirect);
    EXPECT_TRUE(id.has_value()) << id.error().Message();
    return id.has_value() ? *id : std::string();
  }

  // The parameters of a complete authorization request.
  Form authorizationRequest(const std::string& clientID) {
    // The challenge is derived from kVerifier, so only an exchange that presents kVerifier can
    // match it. The space and ampersand in state would break the query or come back changed if
    // either side failed to encode or decode them. Refusal tests edit this form one parameter at a
    // time.
    return Form{{"client_id", {clientID}},
                {"code_challenge", {S256Challenge(kVerifier)}},
                {"code_challenge_method", {"S256"}},
                {"redirect_uri", {kRedirect}},
                {"resource", {endpoint_->MCPURL()}},
                {"response_type", {"code"}},
                {"scope", {"mcp"}},
                {"state", {"st ate&1"}}};
  }

  // GETs the authorization endpoint with `request`, following no redirect.
  platform::HttpResponse authorize(const mcpclient::ServerMetadata& meta, const Form& request) {
    base::Result<platform::HttpRequest> req = platform::NewRequest(
        ctx_, "GET", meta.AuthorizationEndpoint + "?" + mcpclient::EncodeForm(request));
    EXPECT_TRUE(req.has_value());
    if (!req.has_value()) return {};
    // Uses the transport directly and not client_, because the 302 itself is the result wanted:
    // its Location header carries the code, and no test listens at kRedirect.
    base::Result<platform::HttpResponse> res = platform::DefaultTransport()->RoundTrip(*req);
    EXPECT_TRUE(res.has_value()) << res.error().Message();
    return res.has_value() ? *res : platform::HttpResponse{};
  }

  // The code of an approved authorization request, checked as a client would.
  std::string approvedCode(const mcpclient::ServerMetadata& meta, const std::string& clientID) {
    platform::HttpResponse res = authorize(meta, authorizationRequest(clientID));
    EXPECT_EQ(res.status, 302) << res.body;
    const std::string locationText = res.Header("Location");
    // parse_uri accepts only an absolute URI with a scheme, so a relative Location counts as a
    // failure here.
    auto location = boost::urls::parse_uri(locationText);
    if (!location) {
      ADD_FAILURE() << "Location: " << locationText;
      return {};
    }
    EXPECT_EQ(std::string(location->scheme()) + "://" +
                  std::string(location->encoded_host_and_port()) +
                  std::string(location->encoded_path()),
              kRedirect);
    // params() yields decoded values, which is why state is compared with its plain text and not
    // with an escaped form.
    auto params = location->params();
    EXPECT_EQ(params.count("state"), 1u);
    EXPECT_EQ((*params.find("state")).value, "st ate&1");
    EXPECT_EQ(params.count("code"), 1u);
    return params.contains("code") ? std::string((*params.find("code")).value) : std::string();
  }

  // Each call registers its own client and obtains its own grant, so two sign-ins in one test
  // share nothing but the server. On a failed exchange the tokens stay empty and the failure is
  // already recorded.
  SignIn signIn() {
    SignIn s;
    s.meta = discover();
    s.clientID = registerClient(s.meta);
    std::string code = approvedCode(s.meta, s.clientID);
    // The exchange must repeat the client, redirect and resource of the authorization request and
    // supply the verifier behind its challenge; CodeExchangesThatAreRefused shows what happens
    // when one of them differs.
    base::Result<TokenResponse> t = mcpclient::ExchangeCode(ctx_, client_, s.meta.TokenEndpoint,
                                                            {.Code = code,
                                                             .ClientID = s.clientID,
                                                             .RedirectURI = kRedirect,
                                                             .CodeVerifier = kVerifier,
                                                             .Resource = endpoint_->MCPURL()});
    EXPECT_TRUE(t.has_value()) << t.error().Message();
    if (t.has_value()) s.tokens = *t;
    return s;
  }

  // Returns the result unchecked, since many callers expect a refusal. The token is a separate
  // argument so that a test can present a spent, rotated or foreign token under the client of s.
  base::Result<TokenResponse> refresh(const SignIn& s, const std::string& refreshToken) {
    return mcpclient::RefreshTokens(
        ctx_, client_, s.meta.TokenEndpoint,
        {.RefreshToken = refreshToken, .ClientID = s.clientID, .Resource = endpoint_->MCPURL()});
  }

  // The status of a ping to /mcp with `token`; its challenge on 401.
  int mcpStatus(const std::string& token, std::string* challenge = nullptr) {
    // Ping needs no parameters, so the status depends on the token alone. A request that gets no
    // HTTP answer returns -1, which equals no expected status.
    base::Result<platform::HttpRequest> req = platform::NewRequest(
        ctx_, "POST", endpoint_->MCPURL(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    if (!req.has_value()) return -1;
    req->SetHeader("Content-Type", "application/json");
    // An empty token sends no Authorization header at all, which is a different case from sending
    // a wrong token: the challenge then carries no error attribute.
    if (!token.empty()) req->SetHeader("Authorization", "Bearer " + token);
    base::Result<platform::HttpResponse> res = client_.Do(std::move(*req));
    if (!res.has_value()) return -1;
    if (challenge) *challenge = res->Header("WWW-Authenticate");
    return res->status;
  }

  // Returns void because it uses ASSERT. A failure here ends only this helper, so a caller that
  // goes on to read t.error() must first assert for itself that there is an error.
  void expectOAuthError(const base::Result<TokenResponse>& t, int status, const std::string& code) {
    ASSERT_FALSE(t.has_value());
    // An error of another kind, such as a failed connection, gives null here and fails the test
    // instead of passing as a refusal.
    const OAuthError* oauth = base::As<OAuthError>(t.error());
    ASSERT_NE(oauth, nullptr) << t.error().Message();
    EXPECT_EQ(oauth->StatusCode, status);
    EXPECT_EQ(oauth->Code, code) << t.error().Message();
  }

  // Declared before endpoint_, as is skew_: members are destroyed in reverse order, so the
  // endpoint, whose clock lambda reads both, goes first.
  const WallClock::time_point clockStart_ = WallClock::now();
  // Seconds added to clockStart_. Atomic because the test advances it while the running endpoint
  // may be reading the clock.
  std::atomic<long long> skew_{0};
  std::unique_ptr<Endpoint> endpoint_;
  base::Context::Ptr ctx_ = base::Context::Background();
  platform::HttpClient client_{10s};
};

// The plain path with default options; the other tests build on the sign-in checked here.
TEST_F(AuthorizationSideTest, SignsInEndToEnd) {
  SignIn s = signIn();
  const std::string o = endpoint_->Origin();
  EXPECT_EQ(s.meta, (mcpclient::ServerMetadata{o, o + "/authorize", o + "/token", o + "/register",
                                               o + "/revoke"}));
  EXPECT_TRUE(s.tokens.AccessToken.starts_with("at-"));
  EXPECT_TRUE(s.tokens.RefreshToken.starts_with("rt-"));
  EXPECT_EQ(s.tokens.TokenType, "Bearer");
  EXPECT_EQ(s.tokens.ExpiresIn, 3600);
  EXPECT_EQ(mcpStatus(s.tokens.AccessToken), 200);
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(s.tokens.RefreshToken));

  // One sign-in makes one token request, the code exchange, so tokenRequests is 1 + 0 refreshes.
  // The ping to /mcp adds to none of these counts.
  RequestCounts n = endpoint_->Authorization().Counts();
  EXPECT_EQ(n.registrations, 1);
  EXPECT_EQ(n.authorizations, 1);
  EXPECT_EQ(n.tokenRequests, 1);
  EXPECT_EQ(n.codeExchanges, 1);
  EXPECT_EQ(n.refreshes, 0);
}

// A refresh must replace both tokens, spend the old refresh token and leave the new one usable.
TEST_F(AuthorizationSideTest, RefreshRotatesTheRefreshToken) {
  SignIn s = signIn();
  base::Result<TokenResponse> next = refresh(s, s.tokens.RefreshToken);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_NE(next->AccessToken, s.tokens.AccessToken);
  EXPECT_NE(next->RefreshToken, s.tokens.RefreshToken);
  EXPECT_EQ(mcpStatus(next->AccessToken), 200);
  EXPECT_FALSE(endpoint_->Authorization().RefreshTokenValid(s.tokens.RefreshToken));
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(next->RefreshToken));

  // The spent token is refused, and the refusal reads as the end of the sign-in.
  base::Result<TokenResponse> again = refresh(s, s.tokens.RefreshToken);
  expectOAuthError(again, 400, "invalid_grant");
  // Repeats the check inside expectOAuthError, whose own ASSERT cannot stop this test before
  // again.error() is read.
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::As<OAuthError>(again.error())->Rejected());
  // rfind with position 0 can match only at the very start, so this is a prefix test; the error
  // description may follow.
  EXPECT_EQ(again.error().Message().rfind(
                "exchange Quorvane authorization: server returned HTTP 400: invalid_grant", 0),
            0u);
  // Presenting a spent refresh token does not take down its successor. A reused authorization code
  // is treated more strictly: see CodeIsSpentOnceAndExpires.
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(next->RefreshToken));

  RequestCounts n = endpoint_->Authorization().Counts();
  // One code exchange plus two refreshes make 3; the refused refresh counts as well.
  EXPECT_EQ(n.tokenRequests, 3);
  EXPECT_EQ(n.refreshes, 2);
}

TEST_F(AuthorizationSideTest, RevokedRefreshTokenIsRefused) {
  SignIn s = signIn();
  base::Result<void> revoked = mcpclient::Revoke(ctx_, client_, s.meta.RevocationEndpoint,
                                                 s.tokens.RefreshToken, s.clientID);
  ASSERT_TRUE(revoked.has_value()) << revoked.error().Message();
  EXPECT_FALSE(endpoint_->Authorization().RefreshTokenValid(s.tokens.RefreshToken));
  expectOAuthError(refresh(s, s.tokens.RefreshToken), 400, "invalid_grant");
  // The access tokens of the grant go with it.
  EXPECT_EQ(mcpStatus(s.tokens.AccessToken), 401);
  // Read before the second half, which revokes by direct call and not by a request to the
  // endpoint.
  EXPECT_EQ(endpoint_->Authorization().Counts().revocations, 1);

  // Marked revoked by a test, the same way.
  SignIn other = signIn();
  endpoint_->Authorization().RevokeRefreshToken(other.tokens.RefreshToken);
  EXPECT_FALSE(endpoint_->Authorization().RefreshTokenValid(other.tokens.RefreshToken));
  expectOAuthError(refresh(other, other.tokens.RefreshToken), 400, "invalid_grant");
}

// The counterpart to the test above: revoking a refresh token ends the whole grant, while revoking
// an access token ends that token alone, so the client can still refresh its way back in.
TEST_F(AuthorizationSideTest, RevokingAnAccessTokenLeavesTheRefreshToken) {
  SignIn s = signIn();
  ASSERT_TRUE(
      mcpclient::Revoke(ctx_, client_, s.meta.RevocationEndpoint, s.tokens.AccessToken, s.clientID)
          .has_value());
  EXPECT_EQ(mcpStatus(s.tokens.AccessToken), 401);
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(s.tokens.RefreshToken));
  EXPECT_TRUE(refresh(s, s.tokens.RefreshToken).has_value());
}

TEST_F(AuthorizationSideTest, RevocationRequestsThatAreRefused) {
  SignIn s = signIn();
  SignIn other = signIn();
  struct Case {
    const char* name;
    std::string token, clientID;
    // The whole text of the client library's error. Only the unknown client gets 401; an unknown
    // token is no error, because the wanted state already holds.
    std::string message;  // empty: accepted
  } cases[] = {
      {"unknown token", "rt-unknown", s.clientID, ""},
      {"another client's token", other.tokens.RefreshToken, s.clientID, "server returned HTTP 400"},
      {"unknown client", s.tokens.RefreshToken, "client-unknown", "server returned HTTP 401"},
      {"no token", "", s.clientID, "server returned HTTP 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<void> r =
        mcpclient::Revoke(ctx_, client_, s.meta.RevocationEndpoint, c.token, c.clientID);
    // Success is mapped to an empty string so that accepted and refused cases share one
    // comparison.
    EXPECT_EQ(r.has_value() ? std::string() : r.error().Message(), c.message);
  }
  // Both tokens appear in refused requests above, so a server that revoked first and checked the
  // client afterwards would fail here.
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(s.tokens.RefreshToken));
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(other.tokens.RefreshToken));
}

TEST_F(AuthorizationSideTest, ExpiredAccessTokenGets401UntilRefreshed) {
  // The restart must come before signIn: the endpoint that SetUp made has the default lifetime,
  // and its tokens would mean nothing to the new one.
  EndpointOptions options;
  options.tokens.accessTokenLifetime = 120s;
  start(std::move(options));
  SignIn s = signIn();
  EXPECT_EQ(s.tokens.ExpiresIn, 120);
  EXPECT_EQ(mcpStatus(s.tokens.AccessToken), 200);

  // With a lifetime of 120 s the token still works at 119 s and is refused at exactly 120 s: the
  // moment of expiry is already too late.
  advanceClock(119s);
  EXPECT_EQ(mcpStatus(s.tokens.AccessToken), 200);
  advanceClock(1s);
  std::string challenge;
  EXPECT_EQ(mcpStatus(s.tokens.AccessToken, &challenge), 401);
  EXPECT_EQ(challenge, "Bearer resource_metadata=\"" + endpoint_->Origin() +
                           "/.well-known/oauth-protected-resource/mcp\", error=\"invalid_token\", "
                           "error_description=\"The access token expired\"");

  // Still possible because refreshTokenLifetime is left at zero, so the refresh token outlives the
  // access token.
  base::Result<TokenResponse> next = refresh(s, s.tokens.RefreshToken);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(mcpStatus(next->AccessToken), 200);
}

TEST_F(AuthorizationSideTest, ExpiredRefreshTokenIsRefused) {
  EndpointOptions options;
  options.tokens.refreshTokenLifetime = 600s;
  start(std::move(options));
  SignIn s = signIn();
  // One second before the 600 s run out the token can still be spent. Its successor is issued at
  // 599 s, and the next advance brings the clock to 1199 s, exactly 600 s later, when it is
  // refused in turn.
  advanceClock(599s);
  base::Result<TokenResponse> next = refresh(s, s.tokens.RefreshToken);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  advanceClock(600s);
  EXPECT_FALSE(endpoint_->Authorization().RefreshTokenValid(next->RefreshToken));
  expectOAuthError(refresh(s, next->RefreshToken), 400, "invalid_grant");
}

TEST_F(AuthorizationSideTest, FixedKeyAndIssuedTokensBothOpenTheEndpoint) {
  EndpointOptions options;
  // The fixed key works beside issued tokens, not in place of them.
  options.key = "fixed-key";
  start(std::move(options));
  IssuedTokens issued = endpoint_->Authorization().Issue();
  EXPECT_EQ(issued.expiresIn, 3600);
  EXPECT_EQ(mcpStatus("fixed-key"), 200);
  EXPECT_EQ(mcpStatus(issued.accessToken), 200);
  // The key must match in full and in case: one extra character or other capitals get 401.
  EXPECT_EQ(mcpStatus("fixed-keyx"), 401);
  EXPECT_EQ(mcpStatus("FIXED-KEY"), 401);
  std::string challenge;
  EXPECT_EQ(mcpStatus("", &challenge), 401);
  // Where a client that was turned away learns to sign in.
  EXPECT_EQ(challenge, "Bearer resource_metadata=\"" + endpoint_->Origin() +
                           "/.well-known/oauth-protected-resource/mcp\"");

  // Issue supplies the client and tokens without a browser; discovery adds the token endpoint. The
  // tokens field can stay empty because refresh takes the token as an argument.
  SignIn s{discover(), issued.clientID, {}};
  base::Result<TokenResponse> next = refresh(s, issued.refreshToken);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(endpoint_->Authorization().Counts().refreshes, 1);
}

TEST_F(AuthorizationSideTest, AuthorizationRequestsThatAreRefused) {
  mcpclient::ServerMetadata meta = discover();
  const std::string clientID = registerClient(meta);
  // Registers the 6000 redirect for a second client, so the case using it fails because the
  // redirect belongs to someone else and not because the server has never seen it.
  const std::string otherClient = registerClient(meta, "http://127.0.0.1:6000/callback");
  struct Case {
    const char* name;
    // Applied to a fresh, complete request, so a 400 can come only from this one change. The cases
    // show exact matching: port 5001 does not pass for 5000, nor a resource with a trailing slash
    // for the one without.
    std::function<void(Form&)> change;
  } cases[] = {
      {"no client_id", [](Form& f) { f.erase("client_id"); }},
      {"unknown client_id", [](Form& f) { f["client_id"] = {"client-unknown"}; }},
      {"redirect of another client",
       [](Form& f) { f["redirect_uri"] = {"http://127.0.0.1:6000/callback"}; }},
      {"redirect with another port",
       [](Form& f) { f["redirect_uri"] = {"http://127.0.0.1:5001/callback"}; }},
      {"no redirect", [](Form& f) { f.erase("redirect_uri"); }},
      {"response_type token", [](Form& f) { f["response_type"] = {"token"}; }},
      {"no response_type", [](Form& f) { f.erase("response_type"); }},
      {"method plain", [](Form& f) { f["code_challenge_method"] = {"plain"}; }},
      {"no method", [](Form& f) { f.erase("code_challenge_method"); }},
      {"no challenge", [](Form& f) { f.erase("code_challenge"); }},
      {"challenge too short", [](Form& f) { f["code_challenge"] = {"abc"}; }},
      {"no state", [](Form& f) { f.erase("state"); }},
      {"empty state", [](Form& f) { f["state"] = {""}; }},
      {"no resource", [](Form& f) { f.erase("resource"); }},
      {"another resource", [this](Form& f) { f["resource"] = {endpoint_->MCPURL() + "/"}; }},
      {"another scope", [](Form& f) { f["scope"] = {"admin"}; }},
      {"a parameter twice",
       [](Form& f) {
         // Two values under one name are encoded as two state parameters.
         f["state"] = {"a", "b"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form request = authorizationRequest(clientID);
    c.change(request);
    platform::HttpResponse res = authorize(meta, request);
    EXPECT_EQ(res.status, 400);
    // Holds even where client and redirect are good, as with a missing state: the error is
    // answered directly and never sent to the redirect URI.
    EXPECT_EQ(res.Header("Location"), "");
  }
  // The same request unchanged is approved.
  EXPECT_FALSE(approvedCode(meta, clientID).empty());
  // Had this registration failed, the case with another client's redirect would have passed
  // without testing anything.
  EXPECT_FALSE(otherClient.empty());
}

TEST_F(AuthorizationSideTest, CodeExchangesThatAreRefused) {
  mcpclient::ServerMetadata meta = discover();
  const std::string clientID = registerClient(meta);
  // Uses the same redirect as the first client, so in the case that swaps them the client ID is
  // the only mismatch.
  const std::string otherClient = registerClient(meta);
  struct Case {
    const char* name;
    std::function<void(Form&)> change;
    // An unknown client is the only case with 401. A known client presenting a code that is not
    // its own gets 400 invalid_grant, the same answer as for an unknown code.
    int status;
    std::string code;
  } cases[] = {
      {"another verifier", [](Form& f) { f["code_verifier"] = {std::string(43, 'a')}; }, 400,
       "invalid_grant"},
      {"verifier too short", [](Form& f) { f["code_verifier"] = {"dBjftJeZ4CVP"}; }, 400,
       "invalid_grant"},
      {"no verifier", [](Form& f) { f.erase("code_verifier"); }, 400, "invalid_request"},
      {"another redirect", [](Form& f) { f["redirect_uri"] = {"http://127.0.0.1:5000/other"}; },
       400, "invalid_grant"},
      {"no redirect", [](Form& f) { f.erase("redirect_uri"); }, 400, "invalid_request"},
      {"another resource", [](Form& f) { f["resource"] = {"http://127.0.0.1:1/mcp"}; }, 400,
       "invalid_target"},
      {"no resource", [](Form& f) { f.erase("resource"); }, 400, "invalid_target"},
      {"another client", [&](Form& f) { f["client_id"] = {otherClient}; }, 400, "invalid_grant"},
      {"unknown client", [](Form& f) { f["client_id"] = {"client-unknown"}; }, 401,
       "invalid_client"},
      {"unknown code", [](Form& f) { f["code"] = {"code-unknown"}; }, 400, "invalid_grant"},
      {"no code", [](Form& f) { f.erase("code"); }, 400, "invalid_request"},
      {"another grant type", [](Form& f) { f["grant_type"] = {"password"}; }, 400,
       "unsupported_grant_type"},
      {"no grant type", [](Form& f) { f.erase("grant_type"); }, 400, "invalid_request"},
      {"a parameter twice", [](Form& f) { f["resource"].push_back("x"); }, 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs a new code, because the correct exchange at its end spends it.
    const std::string code = approvedCode(meta, clientID);
    Form exchange{{"client_id", {clientID}},      {"code", {code}},
                  {"code_verifier", {kVerifier}}, {"grant_type", {"authorization_code"}},
                  {"redirect_uri", {kRedirect}},  {"resource", {endpoint_->MCPURL()}}};
    c.change(exchange);
    // Posts the form as built, which lets a case drop, repeat or replace a parameter.
    expectOAuthError(mcpclient::requestTokens(ctx_, client_, meta.TokenEndpoint, exchange),
                     c.status, c.code);
    // A refused exchange leaves the code for the rightful one.
    base::Result<TokenResponse> t = mcpclient::ExchangeCode(ctx_, client_, meta.TokenEndpoint,
                                                            {.Code = code,
                                                             .ClientID = clientID,
                                                             .RedirectURI = kRedirect,
                                                             .CodeVerifier = kVerifier,
                                                             .Resource = endpoint_->MCPURL()});
    // Success here means that none of the refusals, not even one for a wrong verifier, marked the
    // code as used.
    EXPECT_TRUE(t.has_value()) << t.error().Message();
  }
}

TEST_F(AuthorizationSideTest, CodeIsSpentOnceAndExpires) {
  SignIn s = signIn();
  ASSERT_EQ(mcpStatus(s.tokens.AccessToken), 200);
  // Exchanging a code a second time is refused and takes down what the
  // first exchange bought.
  std::string code = approvedCode(s.meta, s.clientID);
  // Captures code by reference, so the same lambda exchanges the newer code after the reassignment
  // below.
  auto exchange = [&] {
    return mcpclient::ExchangeCode(ctx_, client_, s.meta.TokenEndpoint,
                                   {.Code = code,
                                    .ClientID = s.clientID,
                                    .RedirectURI = kRedirect,
                                    .CodeVerifier = kVerifier,
                                    .Resource = endpoint_->MCPURL()});
  };
  base::Result<TokenResponse> first = exchange();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  expectOAuthError(exchange(), 400, "invalid_grant");
  EXPECT_EQ(mcpStatus(first->AccessToken), 401);
  EXPECT_FALSE(endpoint_->Authorization().RefreshTokenValid(first->RefreshToken));
  // The earlier sign-in belongs to the same client but to another grant, so reuse of a code must
  // revoke by grant and not by client.
  EXPECT_EQ(mcpStatus(s.tokens.AccessToken), 200) << "another grant went too";

  // This code has never been exchanged, so the refusal comes from its age alone: at exactly 5
  // minutes it has expired.
  code = approvedCode(s.meta, s.clientID);
  advanceClock(5min);
  expectOAuthError(exchange(), 400, "invalid_grant");
}

TEST_F(AuthorizationSideTest, RefreshesThatAreRefused) {
  SignIn s = signIn();
  // A second registered client, so that a valid refresh token can be presented under a client ID
  // that is known but not its owner.
  SignIn other = signIn();
  struct Case {
    const char* name;
    std::function<void(Form&)> change;
    int status;
    std::string code;
  } cases[] = {
      {"another resource", [](Form& f) { f["resource"] = {"http://127.0.0.1:1/mcp"}; }, 400,
       "invalid_target"},
      {"no resource", [](Form& f) { f.erase("resource"); }, 400, "invalid_target"},
      {"another client", [&](Form& f) { f["client_id"] = {other.clientID}; }, 400, "invalid_grant"},
      {"unknown client", [](Form& f) { f["client_id"] = {"client-unknown"}; }, 401,
       "invalid_client"},
      {"unknown token", [](Form& f) { f["refresh_token"] = {"rt-unknown"}; }, 400, "invalid_grant"},
      {"an access token", [&](Form& f) { f["refresh_token"] = {s.tokens.AccessToken}; }, 400,
       "invalid_grant"},
      {"no token", [](Form& f) { f.erase("refresh_token"); }, 400, "invalid_request"},
  };
  // One sign-in serves the whole table, because a refused refresh must leave the token unspent. If
  // a case did spend it, the check after the loop would fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form form{{"client_id", {s.clientID}},
              {"grant_type", {"refresh_token"}},
              {"refresh_token", {s.tokens.RefreshToken}},
              {"resource", {endpoint_->MCPURL()}}};
    c.change(form);
    expectOAuthError(mcpclient::requestTokens(ctx_, client_, s.meta.TokenEndpoint, form), c.status,
                     c.code);
  }
  // None of them spent the token.
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(s.tokens.RefreshToken));
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(other.tokens.RefreshToken));
}

TEST_F(AuthorizationSideTest, TokenRequestsMustBeForms) {
  SignIn s = signIn();
  const std::string form = mcpclient::EncodeForm({{"client_id", {s.clientID}},
                                                  {"grant_type", {"refresh_token"}},
                                                  {"refresh_token", {s.tokens.RefreshToken}},
                                                  {"resource", {endpoint_->MCPURL()}}});
  // The accepted case has to stay last. It spends the refresh token in the form, and a case after
  // it would get 400 for the spent token whatever its content type.
  struct Case {
    std::string contentType;
    int status;
  } cases[] = {
      {"application/json", 400},
      {"", 400},
      {"text/plain", 400},
      {"application/x-www-form-urlencoded; charset=UTF-8", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    base::Result<platform::HttpRequest> req =
        platform::NewRequest(ctx_, "POST", s.meta.TokenEndpoint, form);
    ASSERT_TRUE(req.has_value());
    // The empty case sends no Content-Type from here, so it tests a missing header and not an
    // empty one.
    if (!c.contentType.empty()) req->SetHeader("Content-Type", c.contentType);
    base::Result<platform::HttpResponse> res = client_.Do(std::move(*req));
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, c.status) << res->body;
    // Checked on refusals as well as on the answer that carries tokens: neither may be kept by a
    // cache.
    EXPECT_EQ(res->Header("Cache-Control"), "no-store");
  }
}

TEST_F(AuthorizationSideTest, RegistrationTakesOnlyLoopbackRedirects) {
  mcpclient::ServerMetadata meta = discover();
  struct Case {
    std::string redirect;
    // Any 127.x.x.x address counts as loopback, as do ::1 and localhost in any case, with or
    // without a port. The host is compared whole, so localhost.example is refused; so are https, a
    // user part and a URL without a host.
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:5000/callback", true},
      {"http://127.9.9.9/callback", true},
      {"http://localhost:80/callback", true},
      {"http://LOCALHOST/callback", true},
      {"http://[::1]:5/callback", true},
      {"https://127.0.0.1/callback", false},
      {"http://example.com/callback", false},
      {"http://localhost.example/callback", false},
      {"http://10.0.0.1/callback", false},
      {"http://user@127.0.0.1/callback", false},
      {"/callback", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    base::Result<std::string> id =
        mcpclient::RegisterClient(ctx_, client_, meta.RegistrationEndpoint, "n", c.redirect);
    // An ASSERT in the test body ends the whole test, so a wrong outcome in one row leaves the
    // later rows untried.
    ASSERT_EQ(id.has_value(), c.accepted) << (id.has_value() ? *id : id.error().Message());
    // An accepted registration has no error to examine.
    if (c.accepted) continue;
    const OAuthError* oauth = base::As<OAuthError>(id.error());
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->StatusCode, 400);
    EXPECT_EQ(oauth->Code, "invalid_redirect_uri");
  }
}

TEST_F(AuthorizationSideTest, RegistrationDocumentsThatAreRefused) {
  mcpclient::ServerMetadata meta = discover();
  struct Case {
    // The first four bodies are wrong in form, type or auth method; where they name a redirect it
    // is a good one, so the code must point at the metadata. The last three lack a usable
    // redirect: missing, an empty list, or a number in place of a string.
    std::string body, code;
  } cases[] = {
      {"not json", "invalid_client_metadata"},
      {"[]", "invalid_client_metadata"},
      {R"({"client_name":5,"redirect_uris":["http://127.0.0.1/cb"]})", "invalid_client_metadata"},
      {R"({"redirect_uris":["http://127.0.0.1/cb"],"token_endpoint_auth_method":"client_secret_basic"})",
       "invalid_client_metadata"},
      {R"({"client_name":"n"})", "invalid_redirect_uri"},
      {R"({"client_name":"n","redirect_uris":[]})", "invalid_redirect_uri"},
      {R"({"client_name":"n","redirect_uris":[5]})", "invalid_redirect_uri"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Posts the body by hand, since the client library's registration call takes a name and a
    // redirect and could not send these documents.
    base::Result<platform::HttpRequest> req =
        platform::NewRequest(ctx_, "POST", meta.RegistrationEndpoint, c.body);
    ASSERT_TRUE(req.has_value());
    req->SetHeader("Content-Type", "application/json");
    base::Result<platform::HttpResponse> res = client_.Do(std::move(*req));
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, 400);
    // Searches the raw text, for example for "error":"invalid_redirect_uri", so the server must
    // write its JSON without a space after the colon.
    EXPECT_NE(res->body.find("\"error\":\"" + c.code + "\""), std::string::npos) << res->body;
  }
}

}  // namespace
}  // namespace demo
