// Tests for the stdio bridge loop against loopback endpoints.
#include "cli/bridge.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mcpclient/token_source.h"
#include "tests/support/deepest_ids.h"
#include "tests/support/dropping_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/small_stack.h"
#include "tests/support/system.h"
#include "tests/support/token_server.h"

namespace cli {
namespace {

using namespace std::chrono_literals;
using testsupport::DroppingServer;
using testsupport::LoopbackServer;
using testsupport::RawConnection;
using testsupport::Reply;
using testsupport::SeenRequest;

// Answers each JSON-RPC request with its own body as the result, and each
// line the test scripts by method name with that status and body.
class Endpoint {
 public:
  Endpoint() {
    server_.Handle("POST", "/mcp", [](const SeenRequest& req, Reply& res) {
      const std::string& b = req.body;
      if (b.size() > 1000) {
        res.SetContent("{\"size\":" + std::to_string(b.size()) + "}", "application/json");
      } else if (b.find("\"notify\"") != std::string::npos) {
        res.status = 202;
      } else if (b.find("\"fail\"") != std::string::npos) {
        res.status = 500;
        res.SetContent("<b>down</b>", "text/html");
      } else if (b.find("\"pretty\"") != std::string::npos) {
        res.SetContent("{\r\n  \"result\": \"a\\nb\",\n  \"id\": 1\n}\n", "application/json");
      } else {
        res.SetContent("{\"echo\":" + b + "}", "application/json");
      }
    });
    server_.Start();
  }
  std::string Url() const { return server_.Url("/mcp"); }
  std::vector<testsupport::SeenRequest> Seen() const { return server_.Seen(); }

 private:
  LoopbackServer server_;
};

struct BridgeRun {
  base::Result<void> result;
  std::string out;
};

BridgeRun run(std::string input, bridgeConfig cfg) {
  base::StringReader in(std::move(input));
  base::StringWriter out;
  base::Result<void> r = runBridge(in, out, std::move(cfg));
  return {r, out.text};
}

std::string errorLine(const std::string& id, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":-32001,\"message\":\"" +
         message + "\"}}\n";
}

TEST(RunBridgeTest, AnswersEveryLineInOrder) {
  Endpoint ep;
  std::string input =
      "\n   \r\n"                               // blank lines: nothing
      " {\"id\":1,\"method\":\"a\"} \r\n"       // trimmed, CRLF
      "{} {}\n"                                 // two values: invalid
      "{\"method\":\"notify\"}\n"               // 202: nothing written
      "42\n"                                    // not an object: forwarded as it is
      "{\"id\":\"x<y\",\"method\":\"fail\"}\n"  // endpoint error, text id
      "{\"id\":2,\"method\":\"pretty\"}\n"      // multi-line reply joined
      "{\"id\":3}";                             // last line without LF
  BridgeRun r = run(input, {ep.Url(), "key", nullptr, 10s});
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  EXPECT_EQ(
      r.out,
      "{\"echo\":{\"id\":1,\"method\":\"a\"}}\n" + errorLine("null", "invalid JSON-RPC request") +
          "{\"echo\":42}\n" +
          errorLine(
              "\"x\\u003cy\"",
              "Quorvane MCP endpoint returned HTTP 500: \\u003cb\\u003edown\\u003c/b\\u003e") +
          "{  \"result\": \"a\\nb\",  \"id\": 1}\n"
          "{\"echo\":{\"id\":3}}\n");
  EXPECT_EQ(ep.Seen().size(), 6u);
}

TEST(RunBridgeTest, ErrorLinesCarryEveryKindOfId) {
  struct Case {
    std::string line, id;
  } cases[] = {
      {"{\"id\":7,\"method\":\"fail\"}", "7"},
      {"{\"id\":1.0,\"method\":\"fail\"}", "1"},
      {"{\"id\":-2.5e-7,\"method\":\"fail\"}", "-2.5e-7"},
      {"{\"id\":true,\"method\":\"fail\"}", "true"},
      {"{\"id\":null,\"method\":\"fail\"}", "null"},
      {"{\"method\":\"fail\"}", "null"},
      {"{\"id\":[1,\"a\"],\"method\":\"fail\"}", "[1,\"a\"]"},
      {"{\"id\":{\"b\":1,\"a\":2},\"method\":\"fail\"}", "{\"a\":2,\"b\":1}"},
      {"[{\"id\":1,\"method\":\"fail\"}]", "null"},
      {"{\"id\":9,\"method\":\"fail\",\"params\":5,\"jsonrpc\":1}", "9"},
      // Another member's number beyond the double range leaves the id readable.
      {"{\"id\":10,\"method\":\"fail\",\"params\":{\"n\":1e400}}", "10"},
      {"{\"id\":11,\"method\":\"fail\",\"params\":[1e2147483648]}", "11"},
      {"{\"id\":\"cut \\ud83d\",\"method\":\"fail\"}", "\"cut \xEF\xBF\xBD\""},
      // An id beyond the double range is answered with null.
      {"{\"id\":1e400,\"method\":\"fail\"}", "null"},
  };
  Endpoint ep;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    BridgeRun r = run(c.line + "\n", {ep.Url(), "key", nullptr, 10s});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.out, errorLine(c.id,
                               "Quorvane MCP endpoint returned HTTP 500: "
                               "\\u003cb\\u003edown\\u003c/b\\u003e"));
  }
}

TEST(RunBridgeTest, ForwardsEveryWellFormedLine) {
  // A lone surrogate escape, as a text cut inside an emoji has, and numbers
  // of any size are well-formed: forwarded, and the replies that hold them
  // (here echoed) are written.
  std::string lines[] = {
      R"({"id":1,"method":"a","params":{"text":"cut \ud83d"}})",
      R"({"id":2,"method":"a","params":{"n":1e2147483648,"m":-1E-2147483649,"o":1e400}})",
      R"("\udc00")",
  };
  Endpoint ep;
  std::string input, want;
  for (const std::string& line : lines) {
    input += line + "\n";
    want += "{\"echo\":" + line + "}\n";
  }
  BridgeRun r = run(input, {ep.Url(), "key", nullptr, 10s});
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(ep.Seen().size(), 3u);
}

// An id as deeply nested as a line may hold is answered within the stack of
// a Windows program's main thread.
TEST(RunBridgeTest, DeepestIdOnASmallStack) {
  for (const testsupport::DeepLine& c : testsupport::DeepestIdLines()) {
    testsupport::RunOnSmallStack([&] {
      // Nothing listens there: every line is answered with an error line.
      BridgeRun r = run(c.text + "\n", {"http://127.0.0.1:1/mcp", "key", nullptr, 10s});
      ASSERT_TRUE(r.result.has_value());
      std::string start = R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"error":{"code":-32001,)";
      EXPECT_TRUE(r.out.rfind(start, 0) == 0) << r.out.substr(0, 200);
    });
  }
}

TEST(RunBridgeTest, LineLengthLimit) {
  Endpoint ep;
  // A generous limit for each 8 MiB exchange: under Wine on a loaded machine one takes seconds.
  constexpr auto kLimit = 60s;
  std::string longest = "\"" + std::string(8388605, 'x') + "\"";  // 8388607 bytes
  for (const std::string& ending : {std::string("\n"), std::string()}) {
    SCOPED_TRACE(ending.empty() ? "unterminated" : "terminated");
    BridgeRun ok = run(longest + ending, {ep.Url(), "key", nullptr, kLimit});
    ASSERT_TRUE(ok.result.has_value()) << ok.result.error().Message();
    EXPECT_EQ(ok.out, "{\"size\":8388607}\n");
  }
  BridgeRun tooLong = run(longest + " \n{\"id\":1}\n", {ep.Url(), "key", nullptr, kLimit});
  ASSERT_FALSE(tooLong.result.has_value());
  EXPECT_EQ(tooLong.result.error().Message().rfind("read MCP input: ", 0), 0u);
  EXPECT_EQ(tooLong.out, "");
}

TEST(RunBridgeTest, RefusesToStartWithoutUrlOrCredential) {
  BridgeRun noURL = run("{\"id\":1}\n", {" \t", "key", nullptr, 10s});
  ASSERT_FALSE(noURL.result.has_value());
  EXPECT_EQ(noURL.result.error().Message(), "QUORVANE_MCP_URL or -url is required");
  BridgeRun noKey = run("{\"id\":1}\n", {"http://127.0.0.1:1/mcp", "  ", nullptr, 10s});
  ASSERT_FALSE(noKey.result.has_value());
  EXPECT_EQ(noKey.result.error().Message(), "run quorvane-mcp login or set MORLITH_API_KEY");
  EXPECT_EQ(noKey.out, "");
}

// A URL that does not parse is no reason to stop: each message gets the
// error line, with its id, and the loop reads on.
TEST(RunBridgeTest, UnparsableUrlFailsEachMessage) {
  BridgeRun r = run("{\"id\":1}\n{\"id\":\"b\"}\n", {"http://[bad/mcp", "key", nullptr, 10s});
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  const std::string cause = "create remote MCP request: parse \\\"http://[bad/mcp\\\": invalid URL";
  EXPECT_EQ(r.out, errorLine("1", cause) + errorLine("\"b\"", cause));
}

TEST(ExchangeTimeLimitTest, ZeroOrLessMeansFiveMinutes) {
  struct Case {
    base::Duration timeout, limit;
  } cases[] = {
      {0s, 5min}, {-1ns, 5min}, {-5s, 5min},    {base::Duration::min(), 5min},
      {1ns, 1ns}, {90s, 90s},   {10min, 10min}, {base::Duration::max(), base::Duration::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    EXPECT_EQ(exchangeTimeLimit(c.timeout), c.limit);
  }
}

TEST(RunBridgeTest, SavedSignInIsAskedForEveryMessageAndApiKeyWins) {
  Endpoint ep;
  testsupport::TokenServer tokens("rt-other");  // turns the first refresh down
  mcpclient::OAuthState signIn{ep.Url(), "client-1", tokens.Url(), "", "", "rt-0", {}};
  auto source = mcpclient::NewTokenSource(signIn, nullptr, "quorvane-mcp login");
  auto creds = std::make_shared<oauthCredentials>(oauthCredentials{"/nowhere", source});
  std::string padded = " \t";  // the loop trims the URL before asking for a token
  padded.append(ep.Url()).append(" ");
  tokens.OnRequest([&tokens] {
    if (tokens.Requests() == 2) tokens.Accept("rt-0");  // the second one goes through
  });
  BridgeRun r = run("{\"id\":1}\n{\"id\":2}\n", {padded, "", creds, 10s});
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(r.out, errorLine("1", "Quorvane sign-in expired; run quorvane-mcp login again") +
                       "{\"echo\":{\"id\":2}}\n");
  EXPECT_EQ(tokens.Requests(), 2);
  ASSERT_EQ(ep.Seen().size(), 1u);
  EXPECT_EQ(ep.Seen()[0].Header("Authorization"), "Bearer at-1");

  BridgeRun withKey = run("{\"id\":3}\n", {ep.Url(), " key ", creds, 10s});
  ASSERT_TRUE(withKey.result.has_value());
  EXPECT_EQ(tokens.Requests(), 2);  // the sign-in is not touched
  EXPECT_EQ(ep.Seen()[1].Header("Authorization"), "Bearer key");
}

// How a server ends a kept-alive connection after reading a request whole,
// and the cause that the message's error line names for it.
struct DroppedConnection {
  const char* name;
  void (RawConnection::*end)();
  std::string cause;
};

std::vector<DroppedConnection> droppedConnections() {
  const char* closed = "server closed the connection without a response";
  return {
      {"closed", &RawConnection::Close, closed},
      {"reset", &RawConnection::Reset, "connection reset by peer"},
  };
}

// A message that the endpoint may have carried out is not sent again when
// the endpoint drops the connection without answering it: the message gets
// an error line, and the next one goes out on a new connection.
TEST(RunBridgeTest, MessageIsSentOnceWhenTheEndpointDropsTheConnection) {
  for (const DroppedConnection& c : droppedConnections()) {
    SCOPED_TRACE(c.name);
    DroppingServer endpoint([](const std::string& body) { return "{\"echo\":" + body + "}"; },
                            c.end);
    const std::string url = endpoint.Url("/mcp");
    BridgeRun r = run("{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n", {url, "key", nullptr, 20s});
    ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
    EXPECT_EQ(r.out, "{\"echo\":{\"id\":1}}\n" +
                         errorLine("2", "contact Quorvane MCP endpoint: Post \\\"" + url +
                                            "\\\": " + c.cause) +
                         "{\"echo\":{\"id\":3}}\n");
    EXPECT_EQ(endpoint.Bodies(),
              (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}", "{\"id\":3}"}));
  }
}

// The same for the refresh of a saved sign-in: the token endpoint reads the
// refresh once, and the message that needed it gets an error line. The next
// message refreshes again, with the same refresh token, since the failed
// refresh gave no new one.
TEST(RunBridgeTest, RefreshIsSentOnceWhenTheTokenEndpointDropsTheConnection) {
  for (const DroppedConnection& c : droppedConnections()) {
    SCOPED_TRACE(c.name);
    Endpoint ep;
    int issued = 0;  // touched by one connection's thread at a time
    // Tokens within the margin from the start: each message refreshes.
    const std::string lifetime = std::to_string(mcpclient::kFreshnessMargin.count() / 2);
    DroppingServer tokens(
        [&issued, lifetime](const std::string&) {
          ++issued;
          std::string n = std::to_string(issued);
          return R"({"access_token":"at-)" + n + R"(","refresh_token":"rt-)" + n +
                 R"(","token_type":"Bearer","expires_in":)" + lifetime + "}";
        },
        c.end);
    mcpclient::OAuthState signIn{ep.Url(), "client-1", tokens.Url("/token"), "", "", "rt-0", {}};
    auto source = mcpclient::NewTokenSource(signIn, nullptr, "quorvane-mcp login");
    auto creds = std::make_shared<oauthCredentials>(oauthCredentials{"/nowhere", source});
    BridgeRun r = run("{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n", {ep.Url(), "", creds, 20s});
    ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
    EXPECT_EQ(r.out, "{\"echo\":{\"id\":1}}\n" +
                         errorLine("2",
                                   "refresh Quorvane sign-in: exchange Quorvane authorization: "
                                   "Post \\\"" +
                                       tokens.Url("/token") + "\\\": " + c.cause) +
                         "{\"echo\":{\"id\":3}}\n");
    std::vector<std::string> spent;
    for (const std::string& body : tokens.Bodies()) {
      spent.push_back(testsupport::DecodeForm(body)["refresh_token"]);
    }
    EXPECT_EQ(spent, (std::vector<std::string>{"rt-0", "rt-1", "rt-1"}));
    ASSERT_EQ(ep.Seen().size(), 2u);
    EXPECT_EQ(ep.Seen()[0].Header("Authorization"), "Bearer at-1");
    EXPECT_EQ(ep.Seen()[1].Header("Authorization"), "Bearer at-2");
  }
}

// A writer whose writes fail, to end the run.
class BrokenWriter : public base::Writer {
 public:
  base::Result<void> Write(std::string_view) override { return base::NewError("broken pipe"); }
};

TEST(RunBridgeTest, FailedReplyWriteEndsTheRunButErrorLinesDoNot) {
  Endpoint ep;
  base::StringReader in("not json\n{\"id\":1}\n{\"id\":2}\n");
  BrokenWriter out;
  base::Result<void> r = runBridge(in, out, {ep.Url(), "key", nullptr, 10s});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "write MCP response: broken pipe");
  EXPECT_EQ(ep.Seen().size(), 1u);
}

}  // namespace
}  // namespace cli
