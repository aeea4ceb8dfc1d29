// Tests for token requests and revocation against real loopback servers.
#include "mcpclient/tokens.h"

#include <functional>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "mcpclient/oauth_error.h"
#include "mcpclient/oauth_state.h"
#include "tests/support/loopback_server.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::RawConnection;
using testsupport::RawServer;

// Finish puts this before transport, decoding and status errors. URL parse errors and
// errInvalidTokenResponse come without it, so its presence in a message shows which path was
// taken.
constexpr char kExchange[] = "exchange Quorvane authorization: ";
// Stands in every token of the answers below; no error message may show it.
constexpr char kSecret[] = "SeCrEt";

// A token or revocation endpoint at /token answering with one status and body.
class TokenEndpoint {
 public:
  TokenEndpoint(int status, std::string body) {
    // Captures status and body by value: the handler runs on later requests, when the
    // constructor's parameters are gone. The content type is JSON even where a test sends HTML or
    // plain text, so the outcome rests on status and body alone.
    server_.Handle("POST", "/token", [=](const testsupport::SeenRequest&, testsupport::Reply& res) {
      res.status = status;
      res.SetContent(body, "application/json");
    });
    server_.Start();
  }
  std::string Url() const { return server_.Url("/token"); }
  std::vector<testsupport::SeenRequest> Seen() const { return server_.Seen(); }

 private:
  LoopbackServer server_;
};

const platform::HttpClient& client() {
  static const platform::HttpClient c(10s);
  return c;
}

base::Result<TokenResponse> refreshAt(std::string_view url) {
  // A fixed grant for tests that vary only the URL or the answer. The resource is merely a form
  // value; nothing connects to that address.
  return RefreshTokens(
      base::Context::Background(), client(), url,
      {.RefreshToken = "rt", .ClientID = "cid", .Resource = "http://127.0.0.1:1/mcp"});
}

// `members` is spliced in right after the refresh token, so a non-empty argument has to begin with
// its own comma. With "" the result is a well-formed object holding just the two tokens.
std::string answer(std::string_view members) {
  return "{\"access_token\":\"at-" + std::string(kSecret) + "\",\"refresh_token\":\"rt-" + kSecret +
         "\"" + std::string(members) + "}";
}

void expectSentForm(const TokenEndpoint& server, const std::string& body) {
  std::vector<testsupport::SeenRequest> seen = server.Seen();
  // Exactly one request: a silent resend would fail here. ASSERT leaves only this helper, not the
  // calling test, but it does keep seen[0] from being read when nothing arrived.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // A public client has no secret to present; it names itself by client_id in the body.
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
}

TEST(ExchangeCodeTest, SendsTheFormByteForByte) {
  // The second case shows the escaping rules: a space becomes `+`, `&` becomes `%26`, and the
  // `%20` already in the resource becomes `%2520`, so the server decodes back the very text that
  // was given. In the third, the two UTF-8 bytes of one letter are escaped one by one, and empty
  // values keep their keys.
  struct Case {
    std::string code, clientID, redirect, verifier, resource, body;
  } cases[] = {
      {"abc", "cid", "http://127.0.0.1:5000/callback", "v-_.~", "https://h.example/mcp",
       "client_id=cid&code=abc&code_verifier=v-_.~&grant_type=authorization_code"
       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&resource=https%3A%2F%2Fh.example%"
       "2Fmcp"},
      {" a b&c ", "c i/d", "http://[::1]:9/callback", "", "http://localhost/a%20b?",
       "client_id=c+i%2Fd&code=+a+b%26c+&code_verifier=&grant_type=authorization_code"
       "&redirect_uri=http%3A%2F%2F%5B%3A%3A1%5D%3A9%2Fcallback&resource=http%3A%2F%2Flocalhost%"
       "2Fa%2520b%3F"},
      {"\xc3\xa9", "", "", "", "",
       "client_id=&code=%C3%A9&code_verifier=&grant_type=authorization_code"
       "&redirect_uri=&resource="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A new server for each case, so that Seen() holds this case's request and no earlier one.
    TokenEndpoint server(200, answer(R"(,"token_type":"bearer","expires_in":60)"));
    base::Result<TokenResponse> t =
        ExchangeCode(base::Context::Background(), client(), server.Url(),
                     {.Code = c.code,
                      .ClientID = c.clientID,
                      .RedirectURI = c.redirect,
                      .CodeVerifier = c.verifier,
                      .Resource = c.resource});
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    expectSentForm(server, c.body);
  }
}

TEST(RefreshTokensTest, SendsTheFormByteForByte) {
  // Refresh tokens may contain `+`, `/` and `=`. A bare `+` would be decoded as a space and so
  // change the token, which is why `r t+/=` has to travel as `r+t%2B%2F%3D`.
  struct Case {
    std::string refreshToken, clientID, resource, body;
  } cases[] = {
      {"rt", "cid", "http://127.0.0.1:8080/mcp",
       "client_id=cid&grant_type=refresh_token&refresh_token=rt&resource=http%3A%2F%2F127.0.0.1%"
       "3A8080%2Fmcp"},
      {"r t+/=", "Client ID", "",
       "client_id=Client+ID&grant_type=refresh_token&refresh_token=r+t%2B%2F%3D&resource="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TokenEndpoint server(200, answer(R"(,"token_type":"bearer","expires_in":60)"));
    base::Result<TokenResponse> t = RefreshTokens(
        base::Context::Background(), client(), server.Url(),
        {.RefreshToken = c.refreshToken, .ClientID = c.clientID, .Resource = c.resource});
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    expectSentForm(server, c.body);
  }
}

TEST(RequestTokensTest, AcceptsCompleteAnswersAsReceived) {
  const std::string at = std::string("at-") + kSecret, rt = std::string("rt-") + kSecret;
  // What the reader tolerates: unknown members, even `id_token` with a number in it; text after
  // the closing brace of the first object; member names in any letter case. The largest lifetime
  // is 2^63 - 1, the top of int64. The last case has whitespace around the tokens, which makes
  // them neither blank nor trimmed, so they must come back with it.
  struct Case {
    std::string body;
    TokenResponse want;
  } cases[] = {
      {answer(R"(,"token_type":"bearer","expires_in":3600)"), {at, rt, "bearer", 3600}},
      {answer(R"(,"token_type":"Bearer","expires_in":1,"scope":"mcp","id_token":5)"),
       {at, rt, "Bearer", 1}},
      {answer(R"(,"token_type":"BEARER","expires_in":9223372036854775807)"),
       {at, rt, "BEARER", 9223372036854775807}},
      {answer(R"(,"token_type":"bEaReR","expires_in":60} and then some)"), {at, rt, "bEaReR", 60}},
      {R"({"ACCESS_TOKEN":" a ","Refresh_Token":"\tr","TOKEN_TYPE":"bearer","Expires_In":5})",
       {" a ", "\tr", "bearer", 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TokenEndpoint server(200, c.body);
    base::Result<TokenResponse> t = refreshAt(server.Url());
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    // Compares all four fields, so a normalised token type or a trimmed token would fail.
    EXPECT_EQ(*t, c.want);
  }
}

TEST(RequestTokensTest, IncompleteAnswersGiveTheSharedError) {
  // These bodies all decode without error, so the refusal comes from the completeness check alone.
  // A null member leaves its field at the default, and a bare `null` or `{}` leaves all of them
  // there. Blank covers more than ASCII: a token made of U+00A0 or U+2003 counts as missing.
  const std::string bodies[] = {
      answer(R"(,"token_type":"mac","expires_in":60)"),
      answer(R"(,"token_type":"","expires_in":60)"),
      answer(R"(,"expires_in":60)"),
      answer(R"(,"token_type":null,"expires_in":60)"),
      answer(R"(,"token_type":" bearer","expires_in":60)"),
      answer(R"(,"token_type":"bearer ","expires_in":60)"),
      answer(R"(,"token_type":"bearers","expires_in":60)"),
      answer(R"(,"token_type":"bearer","expires_in":0)"),
      answer(R"(,"token_type":"bearer","expires_in":-5)"),
      answer(R"(,"token_type":"bearer")"),
      answer(R"(,"token_type":"bearer","expires_in":null)"),
      R"({"refresh_token":"rt","token_type":"bearer","expires_in":60})",
      R"({"access_token":" \u00a0\t","refresh_token":"rt","token_type":"bearer","expires_in":60})",
      R"({"access_token":"at","token_type":"bearer","expires_in":60})",
      R"({"access_token":"at","refresh_token":"\u2003","token_type":"bearer","expires_in":60})",
      R"({})",
      "null",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    TokenEndpoint server(200, body);
    base::Result<TokenResponse> t = refreshAt(server.Url());
    ASSERT_FALSE(t.has_value());
    // The very value, not a wrapping of it.
    EXPECT_EQ(t.error().Node(), errInvalidTokenResponse().Node());
    // The message has no exchange prefix, since Finish returns this error unwrapped.
    EXPECT_EQ(t.error().Message(), "Quorvane returned an invalid token response");
  }
}

TEST(RequestTokensTest, EveryGrantRequiresARefreshToken) {
  // Complete but for the refresh token, so nothing else can cause the refusal.
  const std::string withoutRefresh =
      R"({"access_token":"at","token_type":"bearer","expires_in":60})";
  const std::string blankRefresh =
      R"({"access_token":"at","refresh_token":" ","token_type":"bearer","expires_in":60})";
  using Send = std::function<base::Result<TokenResponse>(const std::string& url)>;
  // The lambdas below capture ctx by reference, so it must be declared outside them and outlive
  // the loop.
  const auto ctx = base::Context::Background();
  struct Case {
    const char* name;
    Send send;
  } cases[] = {
      {"code grant",
       [&](const std::string& url) {
         // Fields left out of the initialiser stay empty and are sent as empty values. The
         // endpoint here does not look at the form.
         return ExchangeCode(ctx, client(), url, {.Code = "c", .ClientID = "cid"});
       }},
      {"refresh grant",
       [&](const std::string& url) {
         return RefreshTokens(ctx, client(), url, {.RefreshToken = "rt", .ClientID = "cid"});
       }},
      {"any form",
       [&](const std::string& url) { return requestTokens(ctx, client(), url, Form{}); }},
  };
  for (const Case& c : cases) {
    for (const std::string& body : {withoutRefresh, blankRefresh}) {
      SCOPED_TRACE(std::string(c.name) + ": " + body);
      TokenEndpoint server(200, body);
      base::Result<TokenResponse> t = c.send(server.Url());
      ASSERT_FALSE(t.has_value());
      EXPECT_TRUE(base::Is(t.error(), errInvalidTokenResponse()));
    }
  }
}

TEST(RequestTokensTest, AnswersThatDoNotDecodeNameTheFaultButNeverTheBody) {
  const std::string s = kSecret;
  // The integer field goes by notation, not by value: `3600.0` and `36e2` are whole numbers and
  // still refused, as is 18446744073709551616, which is 2^64. The truncated body is cut to 30
  // characters, `{"access_token":"at-SeCrEt","r`, so the whole secret has been received when the
  // fault is found. The oversize body is valid JSON with over 1 MiB of filler; it reads as
  // incomplete because the client stops before its end.
  struct Case {
    const char* name;
    std::string body;
    std::string cause;
  } cases[] = {
      {"lifetime as a string of digits", answer(R"(,"token_type":"bearer","expires_in":"3600")"),
       "json: cannot decode string into integer field \"expires_in\""},
      {"lifetime with a fraction", answer(R"(,"token_type":"bearer","expires_in":3600.0)"),
       "json: cannot decode number into integer field \"expires_in\""},
      {"lifetime with an exponent", answer(R"(,"token_type":"bearer","expires_in":36e2)"),
       "json: cannot decode number into integer field \"expires_in\""},
      {"lifetime beyond 64 bits",
       answer(R"(,"token_type":"bearer","expires_in":18446744073709551616)"),
       "json: cannot decode number into integer field \"expires_in\""},
      {"lifetime beyond any number", answer(R"(,"token_type":"bearer","expires_in":1e400)"),
       "json: cannot decode number into integer field \"expires_in\""},
      {"token of another type", R"({"access_token":["at-)" + s + R"("],"refresh_token":"x"})",
       "json: cannot decode array into text field \"access_token\""},
      {"truncated", answer("").substr(0, 30), "invalid JSON: incomplete JSON"},
      {"syntax error after a token", R"({"access_token":"at-)" + s + R"(" "refresh_token":"x"})",
       "invalid JSON: syntax error"},
      {"token without quotes", R"({"access_token":at-)" + s + "}", "invalid JSON: syntax error"},
      {"empty", "", "invalid JSON: incomplete JSON"},
      {"array", R"([{"access_token":"at-SeCrEt"}])", "json: cannot decode array into record"},
      {"oversize", R"({"access_token":"at-)" + s + std::string(1 << 20, 'x') + R"("})",
       "invalid JSON: incomplete JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenEndpoint server(200, c.body);
    base::Result<TokenResponse> t = refreshAt(server.Url());
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), kExchange + c.cause);
    // The body holds the secret in nearly all cases, so an error text quoting the input would show
    // it here.
    EXPECT_EQ(t.error().Message().find(kSecret), std::string::npos);
    // A decoding fault must stay distinct from an answer that decodes but lacks something, and
    // from a refusal by the server, which alone gives an OAuthError.
    EXPECT_FALSE(base::Is(t.error(), errInvalidTokenResponse()));
    EXPECT_EQ(base::As<OAuthError>(t.error()), nullptr);
  }
}

TEST(RequestTokensTest, OtherStatusesWrapAnOAuthError) {
  // Rejected() depends on the status as well as the error code: `invalid_client` counts with 401
  // but not with 403. The 201 case carries a complete token answer and still fails, as 200 is the
  // one status accepted. A body that is not JSON, such as the HTML page, leaves just the status in
  // the message.
  struct Case {
    int status;
    std::string body;
    std::string message;  // after "exchange Quorvane authorization: "
    bool rejected;
  } cases[] = {
      {400, R"({"error":"invalid_grant"})", "server returned HTTP 400: invalid_grant", true},
      {400, R"({"error":"invalid_grant","error_description":"Token expired"})",
       "server returned HTTP 400: invalid_grant (Token expired)", true},
      {401, R"({"error":"invalid_client"})", "server returned HTTP 401: invalid_client", true},
      {403, R"({"error":"invalid_client"})", "server returned HTTP 403: invalid_client", false},
      {201, answer(R"(,"token_type":"bearer","expires_in":60)"), "server returned HTTP 201", false},
      {500, "<html>down</html>", "server returned HTTP 500", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TokenEndpoint server(c.status, c.body);
    base::Result<TokenResponse> t = refreshAt(server.Url());
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), kExchange + c.message);
    const OAuthError* oauth = base::As<OAuthError>(t.error());
    // Stops the test before the pointer is used below.
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->StatusCode, c.status);
    EXPECT_EQ(oauth->Rejected(), c.rejected);
  }
}

TEST(RequestTokensTest, TransportAndAddressFailures) {
  // Announces 500 bytes, sends a few and returns, so the connection ends in the middle of the
  // body. The status was 200 and a token had arrived, yet the request must fail as a transport
  // error, without showing what was received.
  RawServer cut([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"access_token\":\"at-SeCrEt\"");
  });
  base::Result<TokenResponse> t = refreshAt(cut.Url("/token"));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(),
            kExchange + ("Post \"" + cut.Url("/token") + "\": unexpected EOF"));

  // The unclosed bracket makes the request builder fail, so nothing is sent and the message lacks
  // the exchange prefix.
  base::Result<TokenResponse> unparsable = refreshAt("http://[::1/token");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().Message(), "parse \"http://[::1/token\": invalid URL");

  // An empty URL, unlike the one above, does parse. It fails only when sent, for want of a scheme,
  // and therefore carries the prefix. The std::string is needed because two character arrays
  // cannot be joined with `+`.
  base::Result<TokenResponse> empty = refreshAt("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(),
            kExchange + std::string("Post \"\": unsupported protocol scheme \"\""));

  auto ctx = base::Context::WithCancel(base::Context::Background());
  // Cancelled before the call, so the request must not reach the server at all. The cause has to
  // remain findable through the wrapping.
  ctx->Cancel();
  TokenEndpoint server(200, answer(R"(,"token_type":"bearer","expires_in":60)"));
  base::Result<TokenResponse> cancelled = RefreshTokens(
      ctx, client(), server.Url(),
      {.RefreshToken = "rt", .ClientID = "cid", .Resource = "http://127.0.0.1:1/mcp"});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled()));
  EXPECT_TRUE(server.Seen().empty());
}

// ---- Revoke ----

base::Result<void> revokeAt(std::string_view url, std::string_view token = "a b&",
                            std::string_view id = "cid") {
  // The defaults serve tests that care only about the answer; the one that checks the form passes
  // its own values.
  return Revoke(base::Context::Background(), client(), url, token, id);
}

TEST(RevokeTest, SendsClientIDThenToken) {
  TokenEndpoint server(200, "");
  // An unescaped `&` in the token would end its value early and start another key, so the server
  // would revoke the wrong string.
  base::Result<void> r = revokeAt(server.Url(), "r t&/", "c id");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  expectSentForm(server, "client_id=c+id&token=r+t%26%2F");
}

TEST(RevokeTest, OnlyStatus200Succeeds) {
  // The status alone decides. With 200, an empty body, one that is not JSON and one of 1 MiB, far
  // past the 64 KiB cap, all succeed. Other 2xx answers, 201 and 204, are failures.
  struct Case {
    int status;
    std::string body;
    bool ok;
  } cases[] = {
      {200, "", true},
      {200, "not JSON at all", true},
      {200, std::string(1 << 20, 'x'), true},
      {204, "", false},
      {201, "{}", false},
      {400, R"({"error":"invalid_request","error_description":"no"})", false},
      {401, R"({"error":"invalid_client"})", false},
      {503, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TokenEndpoint server(c.status, c.body);
    base::Result<void> r = revokeAt(server.Url());
    // ASSERT, since error() may only be asked of a result that failed.
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) continue;
    // A plain error: the body is not looked at.
    EXPECT_EQ(r.error().Message(), "server returned HTTP " + std::to_string(c.status));
    // Even a body with a well-formed OAuth error does not become an OAuthError here, unlike in
    // requestTokens.
    EXPECT_EQ(base::As<OAuthError>(r.error()), nullptr);
  }
}

TEST(RevokeTest, DrainsAtMost64KiBOfTheAnswer) {
  // The answer announces 1 MiB, sends 64 KiB and one byte more, then holds
  // the connection open: only a client that stops at 64 KiB comes back.
  auto server = std::make_unique<RawServer>([](RawConnection& c) {
    c.ReadRequest();
    // 65537 bytes: enough for a client to fill its 65536 byte cap without waiting, and too few to
    // satisfy one that wants the announced length.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" +
            std::string((64 << 10) + 1, 'x'));
    // Holds for longer than the 20 s the test waits below, so a client that reads on cannot be
    // released in time by the server giving up.
    c.WaitForStop(60s);
  });
  // Taken now because the server is destroyed before the test ends; the lambda keeps its own copy.
  const std::string url = server->Url("/revoke");
  auto revoked = std::async(std::launch::async, [url] {
    return Revoke(base::Context::Background(), platform::HttpClient(), url, "t", "cid");
  });
  // The verdict is stored before the server goes away. Once it is gone, a client that read too far
  // returns as well and the two could not be told apart.
  bool cameBack = revoked.wait_for(20s) == std::future_status::ready;
  server.reset();  // lets a client that kept reading come back too
  EXPECT_TRUE(cameBack) << "the client read on past 64 KiB";
  // Must follow the reset: get() blocks until the call returns, which for a client still reading
  // would mean waiting on the held connection.
  base::Result<void> r = revoked.get();
  EXPECT_TRUE(r.has_value()) << r.error().Message();
}

TEST(RevokeTest, ACutAnswerStillCountsByItsStatus) {
  // Announces 100 bytes and sends 5. The status line has arrived by then, and for a revocation
  // that is the whole answer; the same cut makes a token request fail, as its body is needed.
  RawServer cut([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  });
  base::Result<void> r = revokeAt(cut.Url("/revoke"));
  EXPECT_TRUE(r.has_value()) << r.error().Message();
}

TEST(RevokeTest, FailuresBeforeAStatus) {
  // Reads the request and closes without writing a byte, so there is no status to go by. The
  // client's error must come back as it is, with no prefix added.
  RawServer silent([](RawConnection& c) { c.ReadRequest(); });
  base::Result<void> none = revokeAt(silent.Url("/revoke"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "Post \"" + silent.Url("/revoke") +
                                        "\": server closed the connection without a response");

  // Fails in the request builder, before any connection is tried.
  base::Result<void> unparsable = revokeAt("http://[::1/revoke");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().Message(), "parse \"http://[::1/revoke\": invalid URL");
}

// ---- RevocationURL ----

TEST(RevocationURLTest, AdvertisedEndpointElseBesideTheTokenEndpoint) {
  // With no advertised endpoint, a final `/token` is replaced by `/revoke`; otherwise `/revoke` is
  // appended. The match is exact and minds letter case, so `/TOKEN` and `/tokens` are kept and
  // extended. An advertised value of whitespace only, U+00A0 included, counts as absent, while any
  // other is returned untouched, with its surrounding spaces.
  struct Case {
    std::string revocation, token, want;
  } cases[] = {
      {"", "https://localhost:8080/oauth/token", "https://localhost:8080/oauth/revoke"},
      {"", "https://localhost:8080/oauth/token/", "https://localhost:8080/oauth/token//revoke"},
      {"", "https://localhost:8080/TOKEN", "https://localhost:8080/TOKEN/revoke"},
      {"", "https://localhost:8080/oauth/tokens", "https://localhost:8080/oauth/tokens/revoke"},
      {"", "https://localhost:8080/token?x=1", "https://localhost:8080/token?x=1/revoke"},
      {"", "/token", "/revoke"},
      {"", "token", "token/revoke"},
      {"", "", "/revoke"},
      {" \t\u00a0", "https://h/token", "https://h/revoke"},
      {" https://h/rev ", "https://h/token", " https://h/rev "},
      {"https://other/revoke", "", "https://other/revoke"},
  };
  for (const Case& c : cases) {
    // Quoted, so that empty and blank values can be told apart in a failure report.
    SCOPED_TRACE("revocation \"" + c.revocation + "\", token \"" + c.token + "\"");
    OAuthState s;
    s.RevocationEndpoint = c.revocation;
    s.TokenEndpoint = c.token;
    EXPECT_EQ(s.RevocationURL(), c.want);
  }
}

}  // namespace
}  // namespace mcpclient
