// Tests for HTTPS through the libcurl transport against a loopback TLS server and a test authority.
#include "platform/http_transport_curl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/support/loopback_server.h"
#include "tests/support/test_authority.h"
#include "tests/support/tls_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::CertificateFault;
using testsupport::HeadHeader;
using testsupport::RawResponse;
using testsupport::TestAuthority;
using testsupport::TlsConnection;
using testsupport::TlsServer;

// Answers every request on the connection with "ok", naming its method and body.
void answerOk(TlsConnection& c) {
  for (std::string req = c.ReadRequest(); !req.empty(); req = c.ReadRequest()) {
    std::string body = req.substr(req.find("\r\n\r\n") + 4);
    if (!c.Write(RawResponse(200, "ok " + req.substr(0, req.find(' ')) + " " + body))) return;
  }
}

HttpRequest request(const std::string& method, const std::string& url, std::string body = {}) {
  base::Result<HttpRequest> req = NewRequest(base::Context::Background(), method, url, body);
  EXPECT_TRUE(req.has_value()) << url;
  return req.has_value() ? std::move(req).value() : HttpRequest{};
}

std::string errorText(const base::Result<HttpResponse>& res) {
  return res.has_value() ? "(no error, status " + std::to_string(res->status) + ")"
                         : res.error().Message();
}

class CurlTlsTest : public ::testing::Test {
 protected:
  TestAuthority authority;
  std::shared_ptr<HttpTransport> trusting =
      NewCurlTransport({.authoritiesPem = authority.CertificatePem()});
  HttpClient client{10s, trusting};
};

TEST_F(CurlTlsTest, TrustedAuthorityCarriesExchangesOnEitherLoopbackName) {
  TlsServer server(authority.Issue(), answerOk);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    base::Result<HttpResponse> res = client.Do(request("POST", server.Url("/mcp", host), "{}"));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_FALSE(res->bodyError);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "ok POST {}");
  }
  EXPECT_EQ(server.Requests().size(), 2u);

  // The platform's own transport does not know the test authority.
  base::Result<HttpResponse> res = HttpClient(10s).Do(request("GET", server.Url()));
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Message().starts_with("Get \"" + server.Url() + "\": tls: "))
      << res.error().Message();
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Authorization goes along to the same host over https, and never over
// plain http, where anyone on the way could read it.
TEST_F(CurlTlsTest, AuthorizationFollowsOnlyToHttpsOnTheSameHost) {
  testsupport::LoopbackServer plain;
  plain.Handle("POST", "/end", [](const testsupport::SeenRequest&, testsupport::Reply& res) {
    res.SetContent("plain end", "text/plain");
  });
  plain.Start();
  TlsServer other(authority.Issue(), answerOk);
  struct Case {
    const char* name;
    std::string location;
    bool kept;
  } cases[] = {
      {"https, same host, other port", other.Url("/end"), true},
      {"http, same host", plain.Url("/end"), false},
      {"https, other host name", other.Url("/end", "localhost"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer first(authority.Issue(), [&](TlsConnection& conn) {
      if (!conn.ReadRequest().empty())
        conn.Write(RawResponse(307, "", "Location: " + c.location + "\r\n"));
    });
    HttpRequest req = request("POST", first.Url("/start"), "{}");
    req.SetHeader("Authorization", "Bearer secret");
    base::Result<HttpResponse> res = client.Do(std::move(req));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->status, 200);
    ASSERT_EQ(first.Requests().size(), 1u);
    EXPECT_EQ(HeadHeader(first.Requests()[0], "Authorization"), "Bearer secret");
  }
  std::vector<std::string> https = other.Requests();
  ASSERT_EQ(https.size(), 2u);
  EXPECT_EQ(HeadHeader(https[0], "Authorization"), "Bearer secret");
  EXPECT_EQ(HeadHeader(https[1], "Authorization"), "");
  ASSERT_EQ(plain.Seen().size(), 1u);
  EXPECT_FALSE(plain.Seen()[0].HasHeader("Authorization"));
}

TEST_F(CurlTlsTest, HandshakeThatNeverComesEndsAtTheTimeLimit) {
  TlsServer silent(authority.Issue(), [](TlsConnection& c) { c.WaitForStop(20s); });
  auto start = base::Clock::now();
  base::Result<HttpResponse> res = HttpClient(1s, trusting).Do(request("GET", silent.Url()));
  // The server stalls for 20 s; only the time limit can end the exchange sooner.
  EXPECT_LT(base::Clock::now() - start, 10s);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(base::Is(res.error(), base::ErrDeadlineExceeded())) << res.error().Message();
  EXPECT_EQ(res.error().Message(),
            "Get \"" + silent.Url() + "\": timeout awaiting response headers");
  EXPECT_EQ(silent.Accepted(), 1);
}

// A body ends where its length says, or, without a length, at a close
// that TLS vouches for; a reset or a close without the closing alert
// (a cut) leaves it unfinished.
TEST_F(CurlTlsTest, BodyEndsOnlyWhereTheServerEndedIt) {
  struct Case {
    const char* name;
    const char* lengthHeader;
    std::function<void(TlsConnection&)> end;
    bool complete;
  } cases[] = {
      {"reset inside a known length", "Content-Length: 1000\r\n", &TlsConnection::Reset, false},
      {"reset, length unknown", "", &TlsConnection::Reset, false},
      {"cut, length unknown", "", &TlsConnection::Cut, false},
      {"closed with the alert, length unknown", "", &TlsConnection::Close, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(authority.Issue(), [&](TlsConnection& conn) {
      if (conn.ReadRequest().empty()) return;
      conn.Write("HTTP/1.1 200 OK\r\n" + std::string(c.lengthHeader) + "\r\n0123456789");
      // Time for the client to take the header before the connection goes.
      conn.WaitForStop(500ms);
      c.end(conn);
    });
    base::Result<HttpResponse> res = client.Do(request("GET", server.Url()));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "0123456789");
    ASSERT_EQ(res->bodyError.has_value(), !c.complete)
        << (res->bodyError ? res->bodyError->Message() : "no body error");
    if (res->bodyError) {
      EXPECT_TRUE(res->bodyError->Message().starts_with("Get \"" + server.Url() + "\": "))
          << res->bodyError->Message();
    }
  }
}

}  // namespace
}  // namespace platform
