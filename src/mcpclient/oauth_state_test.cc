// Tests for the saved sign-in record: completeness and the credentials-file JSON form.
#include "mcpclient/oauth_state.h"

#include <gtest/gtest.h>

namespace mcpclient {
namespace {

// Checks when an OAuthState is complete, what MarshalOAuthState writes and what
// UnmarshalOAuthState reads. fullState supplies a record with each field set, and mustParse makes
// instants from text; on bad text it marks the test as failed but returns the zero instant, so the
// caller can go on. The writing tests look at the text, the round trip joins both directions, and
// the last tests show what the reader takes beyond the written form and what it refuses.
base::Instant mustParse(std::string_view text) {
  base::Result<base::Instant> t = base::Instant::ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.has_value() ? *t : base::Instant();
}

// The & in the token endpoint and the < and > in the access token are there to be escaped, and the
// .25 shows that a fraction is written without padding. The exact text in the marshal test depends
// on these values.
OAuthState fullState() {
  OAuthState s;
  s.MCPURL = "https://mcp.quorvane.example/mcp";
  s.ClientID = "client-1";
  s.TokenEndpoint = "https://auth.quorvane.example/token?a=1&b=2";
  s.RevocationEndpoint = "https://auth.quorvane.example/revoke";
  s.AccessToken = "access<1>";
  s.RefreshToken = "refresh-1";
  s.ExpiresAt = mustParse("2025-03-01T12:00:05.25Z");
  return s;
}

TEST(OAuthStateTest, CompleteNeedsTheFourRequiredFields) {
  struct Case {
    const char* name;
    // A plain function pointer, so a row's lambda can't capture anything; it changes the fresh
    // copy that the loop makes for it.
    void (*change)(OAuthState&);
    bool want;
  };
  const Case cases[] = {
      {"full", [](OAuthState&) {}, true},
      {"no access token", [](OAuthState& s) { s.AccessToken.clear(); }, true},
      {"no revocation endpoint", [](OAuthState& s) { s.RevocationEndpoint.clear(); }, true},
      {"zero expiry", [](OAuthState& s) { s.ExpiresAt = base::Instant(); }, true},
      {"refresh token of spaces", [](OAuthState& s) { s.RefreshToken = "   "; }, true},
      {"no MCP URL", [](OAuthState& s) { s.MCPURL.clear(); }, false},
      {"no client ID", [](OAuthState& s) { s.ClientID.clear(); }, false},
      {"no token endpoint", [](OAuthState& s) { s.TokenEndpoint.clear(); }, false},
      {"no refresh token", [](OAuthState& s) { s.RefreshToken.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthState s = fullState();
    c.change(s);
    EXPECT_EQ(s.Complete(), c.want);
  }
  EXPECT_FALSE(OAuthState{}.Complete());
}

TEST(OAuthStateTest, MarshalWritesTheExactFileForm) {
  base::Result<std::string> text = MarshalOAuthState(fullState());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"mcp_url\":\"https://mcp.quorvane.example/mcp\",\"client_id\":\"client-1\","
            "\"token_endpoint\":\"https://auth.quorvane.example/token?a=1\\u0026b=2\","
            "\"revocation_endpoint\":\"https://auth.quorvane.example/revoke\","
            "\"access_token\":\"access\\u003c1\\u003e\",\"refresh_token\":\"refresh-1\","
            "\"expires_at\":\"2025-03-01T12:00:05.25Z\"}");

  // With the other fields left empty, revocation_endpoint must vanish while the rest are written
  // as "", and the unset instant comes out as the first second of year 1.
  OAuthState bare;
  bare.MCPURL = "u";
  // A quote, a backslash, a line feed, U+2028 and a byte that is not valid UTF-8. The last can't
  // be kept and is written as U+FFFD.
  bare.AccessToken = "a\"\\\n\xe2\x80\xa8\xff";
  text = MarshalOAuthState(bare);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"mcp_url\":\"u\",\"client_id\":\"\",\"token_endpoint\":\"\","
            "\"access_token\":\"a\\\"\\\\\\n\\u2028\\ufffd\",\"refresh_token\":\"\","
            "\"expires_at\":\"0001-01-01T00:00:00Z\"}");
}

TEST(OAuthStateTest, MarshalKeepsTheInstantsOwnOffset) {
  OAuthState s;
  s.ExpiresAt = mustParse("2025-03-01T13:00:00.000000001+01:00");
  base::Result<std::string> text = MarshalOAuthState(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"expires_at\":\"2025-03-01T13:00:00.000000001+01:00\""),
            std::string::npos);
}

TEST(OAuthStateTest, MarshalRefusesYearsRFC3339CannotWrite) {
  OAuthState s;
  // One second past the last instant of year 9999 gives year 10000. It is reached by adding, since
  // the four-digit year of RFC 3339 can't spell it.
  s.ExpiresAt = mustParse("9999-12-31T23:59:59Z").Add(std::chrono::seconds(1));
  base::Result<std::string> text = MarshalOAuthState(s);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Message(), "encode expires_at: year outside of range [0,9999]");
}

TEST(OAuthStateTest, RoundTripKeepsEveryFieldToTheNanosecond) {
  OAuthState s = fullState();
  s.ExpiresAt = base::Instant::Now().Add(std::chrono::seconds(3600));
  // Fixes the fraction at nine significant digits, so a loss of any digit shows whatever the
  // resolution of the clock.
  s.ExpiresAt = base::Instant::FromUnix(s.ExpiresAt.Unix(), 123456789);
  for (std::string_view revocation : {"https://auth.quorvane.example/revoke", ""}) {
    SCOPED_TRACE(revocation);
    s.RevocationEndpoint = revocation;
    base::Result<std::string> text = MarshalOAuthState(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("revocation_endpoint") != std::string::npos, !revocation.empty());
    OAuthState back;
    ASSERT_TRUE(UnmarshalOAuthState(*text, &back).has_value());
    // The defaulted operator== compares each field, so a member added to the struct but forgotten
    // in the JSON code fails here once fullState sets it.
    EXPECT_EQ(back, s);
  }
}

TEST(OAuthStateTest, UnmarshalAcceptsMoreThanIsWritten) {
  const char* text =
      " {\n \"EXPIRES_AT\" : \"2025-03-01T13:00:00.5+01:00\",\t\"extra\": [1, {\"x\": null}],\r\n"
      "  \"Refresh_Token\": \"r\", \"mcp_url\": \"https://m/mcp\", \"access_token\": null,\n"
      "  \"client_id\": \"c\", \"token_endpoint\": \"https://t\" } \n";
  OAuthState s;
  // Set beforehand so that a null that leaves the field alone can be told from one that clears it.
  s.AccessToken = "kept";
  ASSERT_TRUE(UnmarshalOAuthState(text, &s).has_value());
  EXPECT_EQ(s.MCPURL, "https://m/mcp");
  EXPECT_EQ(s.ClientID, "c");
  EXPECT_EQ(s.TokenEndpoint, "https://t");
  EXPECT_EQ(s.RevocationEndpoint, "");
  EXPECT_EQ(s.AccessToken, "kept");
  EXPECT_EQ(s.RefreshToken, "r");
  EXPECT_EQ(s.ExpiresAt.OffsetSeconds(), 3600);
  // 13:00:00.5 at one hour ahead of UTC is 12:00:00.5Z. The line above shows that the offset
  // itself, 3600 seconds, was kept too.
  EXPECT_EQ(s.ExpiresAt.UTC().FormatRFC3339(), "2025-03-01T12:00:00.5Z");

  for (const char* empty : {"{}", "null", " null "}) {
    SCOPED_TRACE(empty);
    OAuthState e;
    ASSERT_TRUE(UnmarshalOAuthState(empty, &e).has_value());
    EXPECT_EQ(e, OAuthState{});
    EXPECT_TRUE(e.ExpiresAt.IsZero());
  }
}

TEST(OAuthStateTest, UnmarshalReadsEveryWellFormedFile) {
  // Numbers of any size in members it does not know, and lone surrogate
  // escapes, are well-formed JSON: the file reads, a lone surrogate as U+FFFD.
  const char* text =
      R"({"mcp_url":"https://m/mcp","client_id":"c\ud83d","token_endpoint":"https://t",)"
      R"("refresh_token":"r","later":{"limit":1e400,"scale":-1e2147483648,"note":"\udc00"}})";
  OAuthState s;
  // 1e400 is too large for a double, and the exponent 2147483648 is one more than a signed 32-bit
  // integer holds. Both stand in an unknown member, so they must not stop the reading.
  base::Result<void> r = UnmarshalOAuthState(text, &s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(s.ClientID, "c\xEF\xBF\xBD");
  EXPECT_EQ(s.RefreshToken, "r");
  EXPECT_TRUE(s.Complete());
}

// The rows cover text that is not exactly one JSON value, values of another kind, members of the
// wrong type and bad times. "2025-02-30T12:00:05Z" has the right shape but names a day that does
// not exist, so checking the layout alone would let it through.
TEST(OAuthStateTest, UnmarshalRefusesWhatIsNotTheRecord) {
  const char* bad[] = {
      "",
      "   ",
      "{",
      "{\"mcp_url\":\"https://m/mcp\",\"client_id\":\"c\"",
      "{\"mcp_url\":\"x\"} {}",
      "{\"mcp_url\":\"x\"}}",
      "[]",
      "\"text\"",
      "42",
      "true",
      "{\"access_token\":5}",
      "{\"client_id\":[\"c\"]}",
      "{\"mcp_url\":{}}",
      "{\"refresh_token\":false}",
      "{\"expires_at\":\"tomorrow\"}",
      "{\"expires_at\":\"2025-03-01 12:00:05Z\"}",
      "{\"expires_at\":\"2025-02-30T12:00:05Z\"}",
      "{\"expires_at\":1740830405}",
      "{\"expires_at\":{}}",
      "{mcp_url:\"x\"}",
      "{'mcp_url':'x'}",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // A new record for each row, because a failed read may leave its target partly filled.
    OAuthState s;
    EXPECT_FALSE(UnmarshalOAuthState(text, &s).has_value());
  }
}

}  // namespace
}  // namespace mcpclient
