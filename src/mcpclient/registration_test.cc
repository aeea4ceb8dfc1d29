// Tests for dynamic client registration against a real loopback server.
#include "mcpclient/registration.h"

#include <gtest/gtest.h>

#include "mcpclient/oauth_error.h"
#include "tests/support/loopback_server.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;

// A registration endpoint at /register answering with one status and body.
class Registrar {
 public:
  Registrar(int status, std::string body) {
    // The handler runs after the constructor's parameters are gone, so it captures copies of
    // status and body.
    server_.Handle("POST", "/register",
                   [=](const testsupport::SeenRequest&, testsupport::Reply& res) {
                     res.status = status;
                     // The type is JSON even for the HTML page case, so cases differ only in
                     // status and body.
                     res.SetContent(body, "application/json");
                   });
    // Comes after Handle, so the route exists before the first request can arrive.
    server_.Start();
  }
  std::string Url() const { return server_.Url("/register"); }
  std::vector<testsupport::SeenRequest> Seen() const { return server_.Seen(); }

 private:
  LoopbackServer server_;
};

base::Result<std::string> registerAt(std::string_view url,
                                     std::string_view name = "Quorvane MCP client",
                                     std::string_view redirect = "http://127.0.0.1:5000/callback") {
  return RegisterClient(base::Context::Background(), platform::HttpClient(10s), url, name,
                        redirect);
}

TEST(RegisterClientTest, SendsTheTwoMembersAsCompactJSON) {
  struct Case {
    std::string name, redirect, document;
  } cases[] = {
      {"Quorvane MCP client", "http://127.0.0.1:5000/callback",
       R"({"client_name":"Quorvane MCP client","redirect_uris":["http://127.0.0.1:5000/callback"]})"},
      {"a <b> & \"c\"\n", "http://[::1]:80/callback?a=1&b=2",
       R"({"client_name":"a \u003cb\u003e \u0026 \"c\"\n","redirect_uris":["http://[::1]:80/callback?a=1\u0026b=2"]})"},
      {"", "", R"({"client_name":"","redirect_uris":[""]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // A new server for each case, so that Seen() holds this case's request alone.
    Registrar server(201, R"({"client_id":"abc"})");
    base::Result<std::string> id = registerAt(server.Url(), c.name, c.redirect);
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    std::vector<testsupport::SeenRequest> seen = server.Seen();
    // Must stop the test on failure, since seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, c.document);
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  }
}

TEST(RegisterClientTest, ReturnsTheClientIDAsReceived) {
  // In turn: other members are ignored, surrounding spaces are kept, and the member name matches
  // in another letter case while text after the first JSON value does no harm.
  struct Case {
    std::string body, id;
  } cases[] = {
      {R"({"client_id":"abc","client_secret":"ignored","redirect_uris":["x"]})", "abc"},
      {R"({"client_id":"  spaced  "})", "  spaced  "},
      {R"({"CLIENT_ID":"folded"} and more)", "folded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Registrar server(201, c.body);
    base::Result<std::string> id = registerAt(server.Url());
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    EXPECT_EQ(*id, c.id);
  }
}

TEST(RegisterClientTest, BadAnswers) {
  // Failures of the exchange or the decoding carry the "register MCP client" prefix; a decoded
  // answer with a blank or absent ID does not. The 200 case holds a good client ID and is still
  // refused. The oversize body is complete JSON of 1,048,604 bytes, 28 more than 1 MiB, yet is
  // expected to fail as incomplete, which shows that a long answer is cut off before it is
  // decoded.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
    int oauthStatus;  // 0: no OAuthError inside
  } cases[] = {
      {"200 is not 201", 200, R"({"client_id":"abc"})",
       "register MCP client: server returned HTTP 200", 200},
      {"refused", 400, R"({"error":"invalid_client_metadata","error_description":"bad redirect"})",
       "register MCP client: server returned HTTP 400: invalid_client_metadata (bad redirect)",
       400},
      {"HTML error page", 500, "<h1>oops</h1>", "register MCP client: server returned HTTP 500",
       500},
      {"empty body", 201, "", "register MCP client: invalid JSON: incomplete JSON", 0},
      {"truncated", 201, R"({"client_id":"ab)",
       "register MCP client: invalid JSON: incomplete JSON", 0},
      {"client ID of another type", 201, R"({"client_id":42})",
       "register MCP client: json: cannot decode number into text field \"client_id\"", 0},
      {"oversize", 201, R"({"client_id":"abc","pad":")" + std::string(1 << 20, 'x') + R"("})",
       "register MCP client: invalid JSON: incomplete JSON", 0},
      {"blank client ID", 201, R"({"client_id":" \t "})", "Quorvane did not return a client ID", 0},
      {"no client ID", 201, R"({"client_name":"x"})", "Quorvane did not return a client ID", 0},
      {"null document", 201, "null", "Quorvane did not return a client ID", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registrar server(c.status, c.body);
    base::Result<std::string> id = registerAt(server.Url());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Message(), c.message);
    // Looks through the wrapping that Finish adds; null when the failure was not about the status.
    const OAuthError* oauth = base::As<OAuthError>(id.error());
    // Mapping null to 0 lets one comparison check both that an OAuthError is there and which
    // status it holds.
    EXPECT_EQ(oauth ? oauth->StatusCode : 0, c.oauthStatus);
  }
}

TEST(RegisterClientTest, AddressesThatFail) {
  // The bracket of the IPv6 host is never closed, so building the request fails and the message
  // has no "register MCP client" prefix.
  base::Result<std::string> unparsable = registerAt("http://[::1/register");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().Message(), "parse \"http://[::1/register\": invalid URL");

  // An empty URL does parse, so it fails only in the exchange, for want of a scheme, and the
  // prefix is there.
  base::Result<std::string> empty = registerAt("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(),
            "register MCP client: Post \"\": unsupported protocol scheme \"\"");
}

}  // namespace
}  // namespace mcpclient
