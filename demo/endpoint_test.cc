// Tests of the demo MCP endpoint over real loopback connections.
#include "demo/endpoint.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "mcpprotocol/protocol_version.h"
#include "platform/http_client.h"

namespace demo {
namespace {

namespace json = boost::json;
using platform::HttpResponse;
using Response = base::Result<HttpResponse>;

// Drives a live endpoint over HTTP and checks the statuses, headers and JSON-RPC bodies it sends
// back. Every test has its own fixture, hence its own server, which SetUp starts and the
// endpoint's destructor stops. Requests pass through up to three layers: Send builds and sends
// them, Post adds the bearer key and MCP headers, and Call also expects status 200 and parses the
// reply. Tests of refusals, empty replies or particular headers use Post or Send directly, since
// Call accepts nothing but a 200 with JSON.
constexpr const char* kKey = "demo-key-1";

class EndpointTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so test processes running side by side do not
  // collide. Bind must come before Start, which needs the listener, and a failed assertion here
  // keeps the test body from running. Start waits for the server, so tests can send at once.
  void SetUp() override {
    base::Result<int> port = endpoint_.Bind(0);
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    endpoint_.Start();
  }

  // A request to `path` on the endpoint; the platform's transport keeps the
  // connection alive between requests.
  Response Send(const std::string& method, const std::string& path, const std::string& body,
                const std::vector<platform::HttpHeader>& headers) {
    base::Result<platform::HttpRequest> req =
        platform::NewRequest(nullptr, method, endpoint_.Origin() + path, body);
    if (!req.has_value()) return req.error();
    for (const platform::HttpHeader& h : headers) req->SetHeader(h.name, h.value);
    // 64 << 20 is 67,108,864, room for the echo test, whose messages exceed 8,388,608 bytes.
    req->bodyLimit = 64 << 20;
    return client_.Do(std::move(req).value());
  }

  Response Post(const std::string& body,
                const std::string& authorization = std::string("Bearer ") + kKey) {
    std::vector<platform::HttpHeader> headers{
        {"Accept", "application/json"},
        {"MCP-Protocol-Version", std::string(mcpprotocol::kProtocolVersion)},
        {"Content-Type", "application/json"}};
    // An empty `authorization` leaves the header out altogether, which is how a test sends a
    // request with no credentials.
    if (!authorization.empty()) headers.push_back({"Authorization", authorization});
    return Send("POST", "/mcp", body, headers);
  }

  // POSTs a request that must be answered with 200 and returns the parsed reply.
  json::object Call(const std::string& body) {
    Response res = Post(body);
    // The ASSERT macros return without a value and so cannot be used in a function that returns an
    // object; this records the failure and hands back an empty one.
    if (!res.has_value()) {
      ADD_FAILURE() << "no response: " << res.error().Message();
      return {};
    }
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->Header("Content-Type"), "application/json");
    return json::parse(res->body).as_object();
  }

  // Declared before the client, so it is destroyed after it: the client goes first, then the
  // endpoint stops and joins its thread.
  Endpoint endpoint_{kKey};
  platform::HttpClient client_{std::chrono::seconds(30)};
};

TEST_F(EndpointTest, RejectsRequestsWithoutTheBearerKey) {
  // A request without a bearer token is only told where to sign in; one
  // with a token is told that the token is no good.
  const std::string signIn = "Bearer resource_metadata=\"" + endpoint_.Origin() +
                             "/.well-known/oauth-protected-resource/mcp\"";
  const std::string badToken =
      signIn + ", error=\"invalid_token\", error_description=\"The access token is not valid\"";
  // The scheme with its space is seven characters. "Bearer" alone is too short and "Basic
  // demo-key-1" does not match, so both count as having no token. With two spaces the second one
  // stays in the token, " demo-key-1", which differs from the key and is reported as invalid.
  const std::pair<std::string, std::string> cases[] = {
      {"", signIn},       {"Bearer wrong", badToken},       {"Basic demo-key-1", signIn},
      {"Bearer", signIn}, {"Bearer  demo-key-1", badToken}, {"demo-key-1", signIn},
  };
  for (const auto& [authorization, challenge] : cases) {
    SCOPED_TRACE("Authorization: " + authorization);
    Response res = Post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", authorization);
    // A failed ASSERT leaves the whole test, skipping the remaining cases, while a failed EXPECT
    // lets the loop go on.
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->Header("WWW-Authenticate"), challenge);
  }
}

TEST_F(EndpointTest, AcceptsTheSchemeInAnyCase) {
  // Only the scheme is compared without regard to case; the key after it must match exactly.
  Response res = Post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", std::string("bEARER ") + kKey);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->status, 200);
}

TEST_F(EndpointTest, InitializeAnnouncesProtocolToolsAndServer) {
  json::object reply =
      Call(R"({"jsonrpc":"2.0","id":"init-1","method":"initialize","params":{"protocolVersion":")" +
           std::string(mcpprotocol::kProtocolVersion) +
           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  EXPECT_EQ(reply["jsonrpc"], "2.0");
  EXPECT_EQ(reply["id"], "init-1");
  json::object& result = reply["result"].as_object();
  EXPECT_EQ(result["protocolVersion"], json::value(mcpprotocol::kProtocolVersion));
  // Comparing serialized text also fails on additional members, which looking up "tools" alone
  // would miss.
  EXPECT_EQ(json::serialize(result["capabilities"]), R"({"tools":{}})");
  EXPECT_EQ(result["serverInfo"].as_object()["name"], "quorvane-demo-endpoint");
}

TEST_F(EndpointTest, ListsTheEchoToolWithItsSchema) {
  json::object reply = Call(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  json::array& tools = reply["result"].as_object()["tools"].as_array();
  // Fatal on a wrong count, because the next line indexes the first element.
  ASSERT_EQ(tools.size(), 1u);
  json::object& echo = tools[0].as_object();
  EXPECT_EQ(echo["name"], "echo");
  EXPECT_EQ(json::serialize(echo["inputSchema"]),
            R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})");
}

TEST_F(EndpointTest, EchoReturnsTheTextAsOneTextItem) {
  // In the raw string the backslashes are JSON escapes, which the server decodes. The expected
  // text has é as plain UTF-8, since serializing escapes the quotes and the newline but not é.
  // Both sides are compared after parsing, so the escapes used on the wire do not matter.
  json::object reply = Call(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"h\u00e9 \"<&>\"\n"}}})");
  EXPECT_EQ(reply["id"], 3);
  EXPECT_EQ(json::serialize(reply["result"].as_object()["content"]),
            R"([{"type":"text","text":"hé \"<&>\"\n"}])");
}

TEST_F(EndpointTest, PingAnswersAnEmptyResultAndKeepsTheIdKind) {
  // Each entry is JSON source text: an integer, a fraction, a quoted string and null. An explicit
  // null id still gets a 200 reply, unlike a message with no id at all.
  const std::vector<std::string> ids = {"7", "-1.5", R"("p")", "null"};
  for (const std::string& id : ids) {
    SCOPED_TRACE("id " + id);
    json::object reply = Call(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    EXPECT_EQ(reply["id"], json::parse(id));
    EXPECT_EQ(json::serialize(reply["result"]), "{}");
  }
}

TEST_F(EndpointTest, AnswersBadRequestsWithJSONRPCErrors) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // the reply's "error" member
  };
  // A single JSON object with an id gets its error under status 200, even when its method is not a
  // string. A truncated body or an array gets 400.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", 200,
       R"({"code":-32601,"message":"Method not found: resources/list"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})", 200,
       R"({"code":-32602,"message":"Unknown tool: nope"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":5}}})",
       200, R"({"code":-32602,"message":"echo needs a string argument \"text\""})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", 200,
       R"({"code":-32602,"message":"tools/call needs a tool name"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", 200,
       R"({"code":-32600,"message":"Invalid Request"})"},
      {R"({"jsonrpc":)", 400, R"({"code":-32700,"message":"Parse error"})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400,
       R"({"code":-32600,"message":"Invalid Request"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Response res = Post(c.body);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, c.status);
    json::object reply = json::parse(res->body).as_object();
    // With status 400 no request id was taken from the body, so the reply carries null; otherwise
    // it repeats the 1 that was sent.
    EXPECT_EQ(reply["id"], c.status == 400 ? json::value(nullptr) : json::value(1));
    EXPECT_EQ(json::serialize(reply["error"]), c.error);
  }
}

TEST_F(EndpointTest, AcceptsNotificationsAndResponsesWithAnEmptyBody) {
  // The first has a method but no id, the second an id and a result but no method; neither is a
  // request that awaits a reply.
  const std::vector<std::string> bodies = {
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":4,"result":{}})"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Response res = Post(body);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, 202);
    EXPECT_EQ(res->body, "");
  }
}

TEST_F(EndpointTest, RepliesUncompressedWhenCompressionIsOffered) {
  // Uses Send because Post has no way to add an Accept-Encoding header.
  Response res = Send("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                      {{"Authorization", std::string("Bearer ") + kKey},
                       {"Content-Type", "application/json"},
                       {"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->Header("Content-Encoding"), "");
}

TEST_F(EndpointTest, OffersNoEventStream) {
  // The endpoint settles the method before it looks at the token, so this 405 does not depend on
  // the key.
  Response res = Send("GET", "/mcp", "", {{"Authorization", std::string("Bearer ") + kKey}});
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->status, 405);
}

TEST_F(EndpointTest, KeepsOneConnectionOpenForAWholeSession) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Response res = Post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    // Checks only that no reply announces a close, and a missing header passes too; connections
    // themselves are not counted.
    EXPECT_NE(res->Header("Connection"), "close");
  }
}

TEST_F(EndpointTest, EchoesAnEightMebibyteText) {
  // 8 << 20 is 8,388,608 characters. An x needs no JSON escaping, so the text can be spliced
  // straight into the body.
  std::string text(8 << 20, 'x');
  json::object reply =
      Call(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo",)"
           R"("arguments":{"text":")" +
           text + R"("}}})");
  json::array& content = reply["result"].as_object()["content"].as_array();
  ASSERT_EQ(content.size(), 1u);
  // Comparing sizes keeps a failure from printing megabytes of text.
  EXPECT_EQ(content[0].as_object()["text"].as_string().size(), text.size());
}

}  // namespace
}  // namespace demo
