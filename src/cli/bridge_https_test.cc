// Tests for the stdio bridge against a loopback HTTPS endpoint whose authority only this test
// trusts.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "cli/bridge.h"
#include "platform/http_transport_curl.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_authority.h"
#include "tests/support/tls_server.h"

namespace cli {
namespace {

using namespace std::chrono_literals;
using testsupport::CertificateFault;
using testsupport::HeadHeader;
using testsupport::RawResponse;
using testsupport::TestAuthority;
using testsupport::TlsConnection;
using testsupport::TlsServer;

// An MCP endpoint that echoes each message it is sent inside a result,
// and resets the connection in the middle of the reply to a "reset".
void echoEndpoint(TlsConnection& c) {
  for (std::string req = c.ReadRequest(); !req.empty(); req = c.ReadRequest()) {
    std::string body = req.substr(req.find("\r\n\r\n") + 4);
    if (body.find("\"reset\"") != std::string::npos) {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"result\":");
      // Time for the bridge to take the header before the connection goes.
      c.WaitForStop(500ms);
      return c.Reset();
    }
    std::string reply = "{\"result\":" + body + "}";
    if (!c.Write(RawResponse(200, reply, "Content-Type: application/json\r\n"))) return;
  }
}

std::string runBridgeOn(std::string input, bridgeConfig cfg) {
  base::StringReader in(std::move(input));
  base::StringWriter out;
  base::Result<void> r = runBridge(in, out, std::move(cfg));
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return out.text;
}

// The start of the error line for id 1, up to the message's first `prefix`.
std::string errorLineStart(std::string_view prefix) {
  return R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":")" + std::string(prefix);
}

class BridgeHttpsTest : public ::testing::Test {
 protected:
  // The run's settings for `url`, carried by a transport that trusts the test authority.
  bridgeConfig config(std::string url) const {
    return {std::move(url), "key", nullptr, 10s, trusting};
  }

  TestAuthority authority;
  std::shared_ptr<platform::HttpTransport> trusting =
      platform::NewCurlTransport({.authoritiesPem = authority.CertificatePem()});
};

TEST_F(BridgeHttpsTest, RepliesArriveOverTls) {
  TlsServer endpoint(authority.Issue(), echoEndpoint);
  std::string out = runBridgeOn("{\"id\":1}\n{\"id\":2}\n", config(endpoint.Url("/mcp")));
  EXPECT_EQ(out, "{\"result\":{\"id\":1}}\n{\"result\":{\"id\":2}}\n");
  std::vector<std::string> seen = endpoint.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const std::string& req : seen) {
    EXPECT_TRUE(req.starts_with("POST /mcp HTTP/1.1\r\n")) << req;
    EXPECT_EQ(HeadHeader(req, "Authorization"), "Bearer key");
  }
}

// A certificate the bridge cannot trust stops the exchange in the
// handshake: the line gets an error that says so, and neither the message
// nor the credential is sent.
TEST_F(BridgeHttpsTest, UntrustedCertificateIsAnErrorLineAndNothingIsSent) {
  struct Case {
    const char* name;
    CertificateFault fault;
    bool trustAuthority;
    const char* reason;  // the message after "tls: ", in the words of libcurl and OpenSSL
  } cases[] = {
      {"self-signed", CertificateFault::kSelfSigned, true,
       "SSL certificate problem: self-signed certificate"},
      {"expired", CertificateFault::kExpired, true,
       "SSL certificate problem: certificate has expired"},
      {"wrong host", CertificateFault::kWrongHost, true,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"unknown authority", CertificateFault::kNone, false,
       "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer endpoint(authority.Issue(c.fault), echoEndpoint);
    bridgeConfig cfg = config(endpoint.Url("/mcp"));
    if (!c.trustAuthority) cfg.transport = nullptr;  // the platform's own
    std::string out = runBridgeOn("{\"id\":1}\n", cfg);
    EXPECT_EQ(out, errorLineStart("contact Quorvane MCP endpoint: Post \\\"" +
                                  endpoint.Url("/mcp") + "\\\": tls: " + c.reason) +
                       "\"}}\n");
    EXPECT_EQ(endpoint.Requests().size(), 0u);
    EXPECT_EQ(endpoint.Accepted(), 1);
  }
}

TEST_F(BridgeHttpsTest, ConnectionResetInsideTheReplyIsAnErrorLineAndTheRunGoesOn) {
  TlsServer endpoint(authority.Issue(), echoEndpoint);
  std::string out =
      runBridgeOn("{\"id\":1,\"method\":\"reset\"}\n{\"id\":2}\n", config(endpoint.Url("/mcp")));
  std::string start =
      errorLineStart("read Quorvane MCP response: Post \\\"" + endpoint.Url("/mcp") + "\\\": ");
  EXPECT_TRUE(out.starts_with(start)) << out;
  EXPECT_TRUE(out.ends_with("\"}}\n{\"result\":{\"id\":2}}\n")) << out;
}

// A message that the endpoint read whole before it dropped the connection
// is not sent again: TLS carries the fault as plain HTTP does.
TEST_F(BridgeHttpsTest, MessageIsSentOnceWhenTheEndpointDropsTheConnection) {
  struct Case {
    const char* name;
    void (TlsConnection::*end)();
    const char* cause;
  } cases[] = {
      {"closed with the alert", &TlsConnection::Close,
       "server closed the connection without a response"},
      {"cut", &TlsConnection::Cut, "server closed the connection without a response"},
      {"reset", &TlsConnection::Reset, "connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::vector<std::string> bodies;
    // Answers the first request on each connection; reads the second whole and drops it.
    TlsServer endpoint(authority.Issue(), [&](TlsConnection& conn) {
      for (int n = 0;; ++n) {
        std::string req = conn.ReadRequest();
        if (req.empty()) return;
        std::string body = req.substr(req.find("\r\n\r\n") + 4);
        {
          std::lock_guard<std::mutex> lock(mu);
          bodies.push_back(body);
        }
        if (n == 1) return (conn.*c.end)();
        std::string reply = "{\"result\":" + body + "}";
        if (!conn.Write(RawResponse(200, reply, "Content-Type: application/json\r\n"))) return;
      }
    });
    const std::string url = endpoint.Url("/mcp");
    std::string out = runBridgeOn("{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n", config(url));
    EXPECT_EQ(out,
              "{\"result\":{\"id\":1}}\n"
              R"({"jsonrpc":"2.0","id":2,"error":{"code":-32001,"message":")"
              "contact Quorvane MCP endpoint: Post \\\"" +
                  url + "\\\": " + c.cause + "\"}}\n{\"result\":{\"id\":3}}\n");
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(bodies, (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}", "{\"id\":3}"}));
  }
}

}  // namespace
}  // namespace cli
