// Tests for discovery against a real loopback authorization side.
#include "mcpclient/discovery.h"

#include <map>

#include <gtest/gtest.h>

#include "mcpclient/oauth_error.h"
#include "tests/support/loopback_server.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;

// Both messages are spelled out here rather than shared with the code, so a change of wording
// there fails these tests.
constexpr char kNotOne[] = "Quorvane MCP did not advertise one authorization server";
constexpr char kIncomplete[] = "Quorvane authorization server metadata is incomplete";

// One fixed reply. Status and location have defaults, so {200, body} is enough for a plain answer
// and a third value makes it a redirect.
struct Canned {
  int status = 200;
  std::string body;  // "{origin}" stands for the server's own "http://127.0.0.1:PORT"
  // When empty, no Location header is sent.
  std::string location = {};
};

// Serves fixed replies by path; every other path gets 404.
class AuthorizationSide {
 public:
  // The handler reads replies_ through `this` on each request, so the map is filled before the
  // server starts and is not changed afterwards.
  explicit AuthorizationSide(std::map<std::string, Canned> replies) : replies_(std::move(replies)) {
    server_.Handle("GET", ".*",
                   [this](const testsupport::SeenRequest& req, testsupport::Reply& res) {
                     // The match is on the whole path, so a request to a slightly wrong address
                     // ends in 404 instead of finding a reply.
                     auto it = replies_.find(req.path);
                     if (it == replies_.end()) {
                       res.status = 404;
                       return;
                     }
                     res.status = it->second.status;
                     if (!it->second.location.empty())
                       res.SetHeader("Location", withOrigin(it->second.location));
                     res.SetContent(withOrigin(it->second.body), "application/json");
                   });
    server_.Start();
  }

  std::string Origin() const { return server_.Url(""); }
  std::string Url(std::string_view path) const { return server_.Url(path); }
  // The paths in the order the server recorded them, which lets tests check both the addresses
  // asked for and their sequence.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& seen : server_.Seen()) paths.push_back(seen.path);
    return paths;
  }

 private:
  // Replies are written before the port is known, so the placeholder is filled in when a reply is
  // sent. Each round searches from the start again; this ends because the inserted origin does not
  // itself contain the placeholder.
  std::string withOrigin(std::string text) const {
    for (std::size_t at; (at = text.find("{origin}")) != std::string::npos;) {
      // 8 is the length of "{origin}".
      text.replace(at, 8, Origin());
    }
    return text;
  }

  std::map<std::string, Canned> replies_;
  // Declared after replies_ and so destroyed before it, which keeps the map in existence while the
  // server goes away.
  LoopbackServer server_;
};

// The document's path for an endpoint whose own path is "/mcp": the well-known part comes first,
// the endpoint's path after it.
constexpr char kResourcePath[] = "/.well-known/oauth-protected-resource/mcp";
constexpr char kServerPath[] = "/.well-known/oauth-authorization-server";
// Has every member that discovery reads, plus "scopes_supported", which it does not read and which
// must not disturb the decoding.
const std::string kFullMetadata =
    R"({"issuer":"{origin}","authorization_endpoint":"{origin}/authorize",)"
    R"("token_endpoint":"{origin}/token","registration_endpoint":"{origin}/register",)"
    R"("revocation_endpoint":"{origin}/revoke","scopes_supported":["mcp"]})";

// Each call builds its own client with a 10 second limit and uses the background context.
base::Result<ServerMetadata> discover(std::string_view mcpURL) {
  return Discover(base::Context::Background(), platform::HttpClient(10s), mcpURL);
}

TEST(DiscoverTest, ReadsTheOneServersMetadata) {
  AuthorizationSide side(
      {{kResourcePath,
        {200, R"({"resource":"{origin}/mcp","authorization_servers":["{origin}"]})"}},
       {kServerPath, {200, kFullMetadata}}});
  base::Result<ServerMetadata> meta = discover(side.Url("/mcp"));
  ASSERT_TRUE(meta.has_value()) << meta.error().Message();
  const std::string o = side.Origin();
  // The comparison covers all five fields, so two swapped endpoints would fail here.
  EXPECT_EQ(*meta,
            (ServerMetadata{o, o + "/authorize", o + "/token", o + "/register", o + "/revoke"}));
  // Exactly two requests, the protected-resource document before the metadata.
  EXPECT_EQ(side.Paths(), (std::vector<std::string>{kResourcePath, kServerPath}));
}

// Covers both address rules: the endpoint's path is appended after the well-known part, while the
// server's path stays in front of it. Any number of trailing slashes on the server is dropped, so
// "{origin}///" and "{origin}" lead to the same metadata address.
TEST(DiscoverTest, MetadataAddressFollowsTheAdvertisedServer) {
  struct Case {
    std::string mcpPath;       // path of the MCP URL
    std::string server;        // the advertised entry, after {origin}
    std::string resourcePath;  // where the protected-resource document is asked for, decoded
    std::string metadataPath;  // where the metadata is asked for
  } cases[] = {
      {"/mcp", "", kResourcePath, kServerPath},
      {"/mcp", "/", kResourcePath, kServerPath},
      {"/mcp", "///", kResourcePath, kServerPath},
      {"/mcp", "/tenant", kResourcePath, "/tenant/.well-known/oauth-authorization-server"},
      {"/mcp", "/tenant/", kResourcePath, "/tenant/.well-known/oauth-authorization-server"},
      // The path travels escaped; the test server hands handlers the decoded path.
      {"/v1/a%20b/mcp", "", "/.well-known/oauth-protected-resource/v1/a b/mcp", kServerPath},
      {"/mcp?", "", kResourcePath, kServerPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mcpPath + " with server {origin}" + c.server);
    const std::string& resourceKey = c.resourcePath;
    // Only the two expected paths are served, so an address built wrongly gets 404 and discovery
    // fails.
    AuthorizationSide side(
        {{resourceKey, {200, R"({"authorization_servers":["{origin})" + c.server + R"("]})"}},
         {c.metadataPath, {200, kFullMetadata}}});
    base::Result<ServerMetadata> meta = discover(side.Url(c.mcpPath));
    ASSERT_TRUE(meta.has_value()) << meta.error().Message();
    // Success alone would not show that nothing else was requested; the list of paths does.
    EXPECT_EQ(side.Paths(), (std::vector<std::string>{resourceKey, c.metadataPath}));
  }
}

// The endpoint URL carries both parts here, and discovery must still ask for the same two paths as
// for a plain "/mcp".
TEST(DiscoverTest, NeitherUserInformationNorQueryIsCarriedOver) {
  AuthorizationSide side({{kResourcePath, {200, R"({"authorization_servers":["{origin}"]})"}},
                          {kServerPath, {200, kFullMetadata}}});
  std::string url = side.Url("/mcp?x=1");
  url.insert(std::string("http://").size(), "user:pw@");
  base::Result<ServerMetadata> meta = discover(url);
  ASSERT_TRUE(meta.has_value()) << meta.error().Message();
  EXPECT_EQ(side.Paths(), (std::vector<std::string>{kResourcePath, kServerPath}));
}

// Only the authorization, token and registration endpoints are required, and only the empty string
// counts as missing. Values are not trimmed, so " " and "t " come back unchanged.
TEST(DiscoverTest, OptionalMembersMayBeMissingAndValuesStayAsReceived) {
  struct Case {
    const char* name;
    std::string metadata;
    ServerMetadata want;
  } cases[] = {
      {"no issuer, no revocation",
       R"({"authorization_endpoint":"a","token_endpoint":"t","registration_endpoint":"r"})",
       {"", "a", "t", "r", ""}},
      {"a single space counts",
       R"({"authorization_endpoint":" ","token_endpoint":"t ","registration_endpoint":" "})",
       {"", " ", "t ", " ", ""}},
      {"nulls leave fields empty",
       R"({"issuer":null,"authorization_endpoint":"a","token_endpoint":"t","registration_endpoint":"r",)"
       R"("revocation_endpoint":null})",
       {"", "a", "t", "r", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthorizationSide side({{kResourcePath, {200, R"({"authorization_servers":["{origin}"]})"}},
                            {kServerPath, {200, c.metadata}}});
    base::Result<ServerMetadata> meta = discover(side.Url("/mcp"));
    ASSERT_TRUE(meta.has_value()) << meta.error().Message();
    // Absent and null members both show up as empty strings in the expected value.
    EXPECT_EQ(*meta, c.want);
  }
}

// Both requests are redirected once, the first to an absolute location and the second to a
// relative one. The server "{origin}/as" is named only in the moved document, so the second
// request proves that the redirected body was the one read.
TEST(DiscoverTest, RedirectsAreFollowed) {
  AuthorizationSide side(
      {{kResourcePath, {307, "", "{origin}/moved/resource"}},
       {"/moved/resource", {200, R"({"authorization_servers":["{origin}/as"]})"}},
       {"/as/.well-known/oauth-authorization-server", {301, "", "/moved/metadata"}},
       {"/moved/metadata", {200, kFullMetadata}}});
  base::Result<ServerMetadata> meta = discover(side.Url("/mcp"));
  ASSERT_TRUE(meta.has_value()) << meta.error().Message();
  // This value occurs only in the reply at the end of the second redirect.
  EXPECT_EQ(meta->TokenEndpoint, side.Origin() + "/token");
}

// Two kinds of failure meet here. Replies that cannot be fetched or decoded give the wrapped
// message with its cause; documents that decode but do not name exactly one usable server give
// kNotOne without a prefix. The oversize body holds 1 << 20 = 1048576 filler characters plus the
// JSON around them, and is expected to fail as incomplete JSON, like the truncated one.
TEST(DiscoverTest, FailuresOfTheProtectedResourceDocument) {
  struct Case {
    const char* name;
    Canned resource;
    std::string message;
    int oauthStatus;  // 0: no OAuthError inside
  } cases[] = {
      {"404 without a body",
       {404, ""},
       "discover Quorvane MCP authorization: server returned HTTP 404",
       404},
      {"401 with an error body",
       {401, R"({"error":"invalid_token","error_description":"no"})"},
       "discover Quorvane MCP authorization: server returned HTTP 401: invalid_token (no)",
       401},
      {"not JSON",
       {200, "<html>"},
       "discover Quorvane MCP authorization: invalid JSON: syntax error",
       0},
      {"truncated",
       {200, R"({"authorization_servers":["{origin})"},
       "discover Quorvane MCP authorization: invalid JSON: incomplete JSON",
       0},
      {"list of another type",
       {200, R"({"authorization_servers":"{origin}"})"},
       "discover Quorvane MCP authorization: json: cannot decode string into text list "
       "\"authorization_servers\"",
       0},
      {"entry of another type",
       {200, R"({"authorization_servers":[5]})"},
       "discover Quorvane MCP authorization: json: cannot decode number into text list "
       "\"authorization_servers\"",
       0},
      {"oversize",
       {200, R"({"authorization_servers":[")" + std::string(1 << 20, 'x') + R"("]})"},
       "discover Quorvane MCP authorization: invalid JSON: incomplete JSON",
       0},
      {"two equal entries",
       {200, R"({"authorization_servers":["{origin}","{origin}"]})"},
       kNotOne,
       0},
      {"empty list", {200, R"({"authorization_servers":[]})"}, kNotOne, 0},
      {"member missing", {200, R"({"resource":"{origin}/mcp"})"}, kNotOne, 0},
      {"member null", {200, R"({"authorization_servers":null})"}, kNotOne, 0},
      {"blank entry", {200, R"({"authorization_servers":[" \t"]})"}, kNotOne, 0},
      {"null entry", {200, R"({"authorization_servers":[null]})"}, kNotOne, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Good metadata is on offer in every case, so the failure can come only from the first
    // document.
    AuthorizationSide side({{kResourcePath, c.resource}, {kServerPath, {200, kFullMetadata}}});
    base::Result<ServerMetadata> meta = discover(side.Url("/mcp"));
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error().Message(), c.message);
    // Looks for an OAuthError within the error; a null result is mapped to 0 below, matching the
    // cases that expect none.
    const OAuthError* oauth = base::As<OAuthError>(meta.error());
    EXPECT_EQ(oauth ? oauth->StatusCode : 0, c.oauthStatus);
    // The first failure must end discovery, so only one request may have been seen.
    EXPECT_EQ(side.Paths(), std::vector<std::string>{kResourcePath})
        << "the metadata was asked for";
  }
}

// The second request fails here, after a good first one, so the wrapped messages carry the other
// prefix. A JSON null document decodes without error but leaves every field empty, and therefore
// ends as incomplete metadata rather than as a decoding error.
TEST(DiscoverTest, FailuresOfTheServerMetadata) {
  struct Case {
    const char* name;
    Canned metadata;
    std::string message;
    int oauthStatus;
  } cases[] = {
      {"500 with an error body",
       {500, R"({"error":"server_error","error_description":"down"})"},
       "discover Quorvane authorization server: server returned HTTP 500: server_error (down)",
       500},
      {"missing",
       {404, "404 page not found"},
       "discover Quorvane authorization server: server returned HTTP 404",
       404},
      {"endpoint of another type",
       {200, R"({"token_endpoint":5})"},
       "discover Quorvane authorization server: json: cannot decode number into text field "
       "\"token_endpoint\"",
       0},
      {"empty body",
       {200, ""},
       "discover Quorvane authorization server: invalid JSON: incomplete JSON",
       0},
      {"no authorization endpoint",
       {200, R"({"token_endpoint":"t","registration_endpoint":"r"})"},
       kIncomplete,
       0},
      {"empty token endpoint",
       {200, R"({"authorization_endpoint":"a","token_endpoint":"","registration_endpoint":"r"})"},
       kIncomplete,
       0},
      {"no registration endpoint",
       {200, R"({"authorization_endpoint":"a","token_endpoint":"t"})"},
       kIncomplete,
       0},
      {"null document", {200, "null"}, kIncomplete, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The advertised entry ends in "/", so these cases reach the metadata reply only because that
    // slash is dropped.
    AuthorizationSide side({{kResourcePath, {200, R"({"authorization_servers":["{origin}/"]})"}},
                            {kServerPath, c.metadata}});
    base::Result<ServerMetadata> meta = discover(side.Url("/mcp"));
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error().Message(), c.message);
    const OAuthError* oauth = base::As<OAuthError>(meta.error());
    // An unexpected HTTP status must remain reachable as an OAuthError through the added prefix.
    EXPECT_EQ(oauth ? oauth->StatusCode : 0, c.oauthStatus);
  }
}

// Three addresses fail at different points: the endpoint URL before any request, and two
// advertised servers when their metadata is asked for.
TEST(DiscoverTest, UnreachableOrUnparsableAddresses) {
  // The bracket of the IPv6 host is never closed. This fails while the first address is being
  // built, so the message has no "discover" prefix.
  base::Result<ServerMetadata> bad = discover("http://[::1/mcp");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "parse \"http://[::1/mcp\": invalid URL");

  // An advertised server that cannot be made into a request.
  AuthorizationSide side({{kResourcePath, {200, R"({"authorization_servers":["http://[::1"]})"}}});
  // The suffix is appended to the server as plain text, so the bad address is noticed only at the
  // second request and the message quotes it with the suffix attached.
  base::Result<ServerMetadata> meta = discover(side.Url("/mcp"));
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().Message(),
            "discover Quorvane authorization server: parse "
            "\"http://[::1/.well-known/oauth-authorization-server\": invalid URL");

  // The entry is used as it stands, white space and all.
  AuthorizationSide spaced({{kResourcePath, {200, R"({"authorization_servers":[" {origin}"]})"}},
                            {kServerPath, {200, kFullMetadata}}});
  // An entry with a leading space is not blank, so it passes the check for one server and then
  // fails to parse as a URL.
  base::Result<ServerMetadata> untrimmed = discover(spaced.Url("/mcp"));
  ASSERT_FALSE(untrimmed.has_value());
  EXPECT_EQ(untrimmed.error().Message(), "discover Quorvane authorization server: parse \" " +
                                             spaced.Origin() + kServerPath + "\": invalid URL");
}

}  // namespace
}  // namespace mcpclient
