// Tests for the HTTP client and the platform transport against real loopback servers.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/strings.h"
#include "mcpprotocol/protocol_version.h"
#include "tests/support/dropping_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/system.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::Gate;
using testsupport::LoopbackServer;
using testsupport::RawConnection;
using testsupport::RawResponse;
using testsupport::RawServer;
using testsupport::Reply;
using testsupport::ScopedEnv;
using testsupport::SeenRequest;

HttpRequest request(const std::string& method, const std::string& url, std::string body = {},
                    base::Context::Ptr ctx = base::Context::Background()) {
  base::Result<HttpRequest> req = NewRequest(std::move(ctx), method, url, std::move(body));
  if (!req.has_value()) {
    ADD_FAILURE() << url << ": " << req.error().Message();
    return HttpRequest{};
  }
  return std::move(req).value();
}

std::string errorText(const base::Result<HttpResponse>& res) {
  return res.has_value() ? "(no error, status " + std::to_string(res->status) + ")"
                         : res.error().Message();
}

// The header names of a raw request head, in lower case.
std::set<std::string> headerNames(std::string_view head) {
  std::set<std::string> names;
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    std::size_t end = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(pos + 2, end - pos - 2);
    if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      names.insert(base::AsciiLower(line.substr(0, colon)));
    }
    pos = end;
  }
  return names;
}

// A raw server that keeps every request it reads, in order, and answers each
// with `reply`: one request per connection, or with `keepAlive` as many as
// the connection brings.
class RecordingServer {
 public:
  explicit RecordingServer(std::string reply, bool keepAlive = false)
      : server_([this, reply = std::move(reply), keepAlive](RawConnection& c) {
          for (;;) {
            std::string req = c.ReadRequest();
            if (keepAlive && req.empty()) return;
            {
              std::lock_guard<std::mutex> lock(mu_);
              requests_.push_back(std::move(req));
            }
            if (!c.Write(reply) || !keepAlive) return;
          }
        }) {}

  std::string Url(std::string_view path) const { return server_.Url(path); }
  // The requests read since the last call, oldest first.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(requests_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> requests_;
  RawServer server_;  // last: its connections use the members above
};

// ---- Building and checking requests ----

TEST(HttpRulesTest, UrlThatDoesNotParseFailsWhenBuilt) {
  for (const char* url : {"http://[::1/", "http://exa mple.com/", "127.0.0.1:8080/mcp", "%zz"}) {
    SCOPED_TRACE(url);
    base::Result<HttpRequest> req = NewRequest(base::Context::Background(), "POST", url, "{}");
    ASSERT_FALSE(req.has_value());
    EXPECT_EQ(req.error().Message(), "parse " + base::Quote(url) + ": invalid URL");
  }
}

// The one header list of requests and responses, the client's and the server's.
TEST(HttpRulesTest, HeaderIsFoundReplacedAndRemovedWhateverTheLetterCaseOfItsName) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto pairs = [](const HttpHeaders& headers) {
    Pairs out;
    for (const HttpHeader& h : headers) out.emplace_back(h.name, h.value);
    return out;
  };
  HttpHeaders headers = {{"Accept", "a"}, {"X-One", "1"}, {"accept", "b"}};
  EXPECT_EQ(FindHeader(headers, "ACCEPT"), "a");
  EXPECT_EQ(FindHeader(headers, "x-one"), "1");
  EXPECT_EQ(FindHeader(headers, "X-Two"), "");

  SetHeader(headers, "aCCept", "c");
  EXPECT_EQ(pairs(headers), (Pairs{{"X-One", "1"}, {"aCCept", "c"}}));
  RemoveHeader(headers, "x-ONE");
  EXPECT_EQ(pairs(headers), (Pairs{{"aCCept", "c"}}));
}

TEST(HttpRulesTest, UnusableUrlFailsWhenSentAndNothingIsSent) {
  RawServer server([](RawConnection& c) { c.Write(RawResponse(200, "{}")); });
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      {"ftp://127.0.0.1:" + port + "/x",
       "Post \"ftp://127.0.0.1:" + port + "/x\": unsupported protocol scheme \"ftp\""},
      {"127.0.0.1/mcp", "Post \"127.0.0.1/mcp\": unsupported protocol scheme \"\""},
      {"localhost:" + port + "/mcp",
       "Post \"localhost:" + port + "/mcp\": unsupported protocol scheme \"localhost\""},
      {"http:///mcp", "Post \"http:///mcp\": no Host in request URL"},
      {"ftp://user:secret@127.0.0.1/",
       "Post \"ftp://user:xxxxx@127.0.0.1/\": unsupported protocol scheme \"ftp\""},
  };
  HttpClient client(5s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<HttpResponse> res = client.Do(request("POST", c.url, "{}"));
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message(), c.message);
  }
  EXPECT_EQ(server.Accepted(), 0);
}

TEST(HttpRulesTest, HeaderThatWouldBreakTheRequestIsRefused) {
  RawServer server([](RawConnection& c) { c.Write(RawResponse(200, "{}")); });
  HttpRequest req = request("POST", server.Url("/mcp"), "{}");
  req.SetHeader("Authorization", "Bearer abc\r\nX-Injected: 1");
  base::Result<HttpResponse> res = HttpClient(5s).Do(std::move(req));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "Post \"" + server.Url("/mcp") +
                                       "\": invalid header field value for \"Authorization\"");

  HttpRequest badName = request("GET", server.Url());
  badName.SetHeader("Bad Name", "x");
  EXPECT_FALSE(HttpClient(5s).Do(std::move(badName)).has_value());
  EXPECT_EQ(server.Accepted(), 0);
}

TEST(HttpRulesTest, SchemeIsCaseInsensitive) {
  RawServer server([](RawConnection& c) {
    c.ReadRequest();
    c.Write(RawResponse(200, "ok"));
  });
  base::Result<HttpResponse> res =
      HttpClient(5s).Do(request("GET", "HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/"));
  ASSERT_TRUE(res.has_value()) << errorText(res);
  EXPECT_EQ(res->body, "ok");
}

TEST(HttpRulesTest, RedactedUrlHidesOnlyThePassword) {
  auto redact = [](std::string_view s) {
    return RedactedURL(boost::urls::parse_uri_reference(s).value());
  };
  EXPECT_EQ(redact("https://jane:secret@example.com/a?b"), "https://jane:xxxxx@example.com/a?b");
  EXPECT_EQ(redact("https://jane:@example.com/"), "https://jane:xxxxx@example.com/");
  EXPECT_EQ(redact("https://jane@example.com/"), "https://jane@example.com/");
  EXPECT_EQ(redact("https://example.com/"), "https://example.com/");
}

TEST(HttpRulesTest, AuthorizationFollowsSameHostAndSubdomainsOverSafeSchemes) {
  struct Case {
    const char* first;
    const char* from;
    const char* to;
    bool keep;
  } cases[] = {
      {"https://example.com/a", "https://example.com/a", "https://example.com/b", true},
      {"https://example.com/a", "https://example.com/a", "https://EXAMPLE.com:8443/b", true},
      {"https://Example.COM/a", "https://example.com/a", "https://api.example.com/b", true},
      {"https://example.com/a", "https://example.com/a", "https://a.b.example.com/b", true},
      {"https://api.example.com/", "https://api.example.com/", "https://example.com/", false},
      {"https://example.com/a", "https://example.com/a", "https://evilexample.com/", false},
      {"https://example.com/a", "https://example.com/a", "https://example.org/", false},
      {"https://example.com/a", "https://example.com/a", "http://example.com/b", false},
      {"https://example.com/a", "HTTPS://example.com/a", "HTTP://example.com/b", false},
      {"http://example.com/a", "http://example.com/a", "https://example.com/b", true},
      {"http://example.com/a", "http://example.com/a", "http://example.com/b", true},
      {"http://[::1]:80/", "http://[::1]:80/", "http://[::1]:81/", true},
      {"http://[::1]/", "http://[::1]/", "http://[1::1]/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto url = [](const char* s) { return boost::urls::parse_uri_reference(s).value(); };
    EXPECT_EQ(AuthorizationMayFollow(url(c.first), url(c.from), url(c.to)), c.keep);
  }
}

TEST(HttpRulesTest, ProxyComesFromTheEnvironmentButNeverForLoopback) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* url;
    Env env;
    std::string proxy;
    std::string noProxy;
  } cases[] = {
      {"https://example.com/", {{"HTTPS_PROXY", "p1"}, {"https_proxy", "p2"}}, "p1", ""},
      {"https://example.com/", {{"https_proxy", "p2"}}, "p2", ""},
      {"https://example.com/", {{"HTTPS_PROXY", ""}, {"https_proxy", "p2"}}, "p2", ""},
      {"HTTPS://example.com/", {{"HTTP_PROXY", "h"}}, "", ""},
      {"http://example.com/", {{"HTTP_PROXY", "h1"}, {"HTTPS_PROXY", "p1"}}, "h1", ""},
      {"http://example.com/", {{"http_proxy", "h2"}}, "h2", ""},
      {"http://example.com/",
       {{"HTTP_PROXY", "h"}, {"NO_PROXY", "a.com"}, {"no_proxy", "b.com"}},
       "h",
       "a.com"},
      {"http://example.com/", {{"HTTP_PROXY", "h"}, {"no_proxy", "b.com"}}, "h", "b.com"},
      {"http://localhost:8080/", {{"HTTP_PROXY", "h"}}, "", ""},
      {"http://LOCALHOST/", {{"HTTP_PROXY", "h"}}, "", ""},
      {"http://a.localhost/", {{"HTTP_PROXY", "h"}}, "", ""},
      {"http://127.0.0.1/", {{"HTTP_PROXY", "h"}}, "", ""},
      {"http://127.8.9.10/", {{"HTTP_PROXY", "h"}}, "", ""},
      {"https://[::1]/", {{"HTTPS_PROXY", "p"}}, "", ""},
      {"https://[::ffff:127.0.0.1]/", {{"HTTPS_PROXY", "p"}}, "", ""},
      {"http://10.0.0.1/", {{"HTTP_PROXY", "h"}}, "h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    ProxyChoice choice =
        ProxyFromEnvironment(boost::urls::parse_uri_reference(c.url).value(), lookup);
    EXPECT_EQ(choice.proxy, c.proxy);
    EXPECT_EQ(choice.noProxy, c.noProxy);
  }
}

TEST(HttpRulesTest, HeaderPresenceAndBodyRules) {
  HttpRequest req = request("DELETE", "https://example.com/");
  req.headers.push_back(HttpHeader{"accept-encoding", ""});
  EXPECT_TRUE(HasHeader(req, "Accept-Encoding"));  // even empty, in any letter case
  EXPECT_FALSE(HasHeader(req, "Accept"));
  struct Case {
    const char* method;
    std::string body;
    bool sends;
  } cases[] = {
      {"GET", "", false}, {"HEAD", "", false}, {"DELETE", "", false}, {"POST", "", true},
      {"PUT", "", true},  {"PATCH", "", true}, {"GET", "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.body.size()) + " bytes");
    req.method = c.method;
    req.body = c.body;
    EXPECT_EQ(SendsBody(req), c.sends);
  }
}

TEST(HttpRulesTest, ReceivedHeaderLinesAreTrimmedAndContinuationsJoined) {
  std::vector<HttpHeader> headers;
  for (std::string_view line :
       {" lost: before any header", "Content-Type: \t text/plain \t", "X-Long:first",
        "\t  second  ", " third", "no colon here", "", "Empty:"}) {
    AppendHeaderLine(headers, line);
  }
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].name, "Content-Type");
  EXPECT_EQ(headers[0].value, "text/plain");
  EXPECT_EQ(headers[1].name, "X-Long");
  EXPECT_EQ(headers[1].value, "first second third");
  EXPECT_EQ(headers[2].name, "Empty");
  EXPECT_EQ(headers[2].value, "");
}

// ---- What goes on the wire ----

TEST(HttpTransportTest, SendsExactlyTheRequestsHeadersAndBody) {
  RecordingServer server(RawResponse(200, "{}"));
  // Past curl's 1 MiB threshold for "Expect: 100-continue".
  const std::string body(2 << 20, 'b');
  HttpRequest post = request("POST", server.Url("/mcp"), body);
  post.SetHeader("Content-Type", "application/json");
  post.SetHeader("Accept", "application/json");
  post.SetHeader("Authorization", "Bearer key-1");
  post.SetHeader("MCP-Protocol-Version", std::string(mcpprotocol::kProtocolVersion));
  HttpClient client(10s);
  base::Result<HttpResponse> res = client.Do(std::move(post));
  ASSERT_TRUE(res.has_value()) << errorText(res);
  base::Result<HttpResponse> get = client.Do(request("GET", server.Url("/plain")));
  ASSERT_TRUE(get.has_value()) << errorText(get);

  const std::vector<std::string> requests = server.Take();
  ASSERT_EQ(requests.size(), 2u);
  // What the system's HTTP library adds of its own: WinHTTP asks for a
  // kept-alive connection in so many words; Wine's offers no compression.
  std::set<std::string> own = {"host", "accept-encoding"};
  if (testsupport::OnWindows()) own.insert("connection");
  if (testsupport::UnderWine()) own.erase("accept-encoding");
  auto withOwn = [&](std::set<std::string> names) {
    names.insert(own.begin(), own.end());
    return names;
  };
  const std::string& p = requests[0];
  EXPECT_TRUE(p.starts_with("POST /mcp HTTP/1.1\r\n"));
  EXPECT_EQ(headerNames(p), withOwn({"content-length", "content-type", "accept", "authorization",
                                     "mcp-protocol-version"}));
  EXPECT_EQ(testsupport::HeadHeader(p, "Content-Type"), "application/json");
  EXPECT_EQ(testsupport::HeadHeader(p, "Accept"), "application/json");
  EXPECT_EQ(testsupport::HeadHeader(p, "Authorization"), "Bearer key-1");
  EXPECT_EQ(testsupport::HeadHeader(p, "MCP-Protocol-Version"), mcpprotocol::kProtocolVersion);
  EXPECT_EQ(testsupport::HeadHeader(p, "Content-Length"), std::to_string(body.size()));
  if (own.contains("accept-encoding")) {
    EXPECT_EQ(testsupport::HeadHeader(p, "Accept-Encoding"), "gzip");
  }
  EXPECT_TRUE(p.ends_with("\r\n\r\n" + body));

  const std::string& g = requests[1];
  EXPECT_TRUE(g.starts_with("GET /plain HTTP/1.1\r\n"));
  EXPECT_EQ(headerNames(g), own);
}

// One after another on one transport, each request differs from the one
// before in one thing, which goes out as it is now, the rest unchanged.
TEST(HttpTransportTest, EachRequestGoesOutAsItIsAfterOneLikeIt) {
  // The set-up kept between requests is the libcurl transport's; under
  // Wine each request here costs seconds.
  if (testsupport::OnWindows()) GTEST_SKIP();
  RecordingServer server(RawResponse(200, "ok"), /*keepAlive=*/true);
  struct Case {
    const char* change;
    const char* method;
    const char* path;
    const char* credential;
    const char* extra;  // the value of X-Extra; empty for none
    std::string body;
  } cases[] = {
      {"first", "POST", "/a", "k1", "", "one"},
      {"body", "POST", "/a", "k1", "", "second"},
      {"credential", "POST", "/a", "k2", "", "third"},
      {"URL", "POST", "/b", "k2", "", "fourth"},
      {"a header more", "POST", "/b", "k2", "x", "5"},
      {"that header's value", "POST", "/b", "k2", "y", "6"},
      {"that header gone", "POST", "/b", "k2", "", "7"},
      {"method", "PUT", "/b", "k2", "", "eight"},
      {"empty body", "PUT", "/b", "k2", "", ""},
      {"method again", "POST", "/b", "k2", "", "ten"},
  };
  HttpClient client(10s, NewTransport());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    HttpRequest req = request(c.method, server.Url(c.path), c.body);
    req.SetHeader("Authorization", std::string("Bearer ") + c.credential);
    if (*c.extra) req.SetHeader("X-Extra", c.extra);
    base::Result<HttpResponse> res = client.Do(std::move(req));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->body, "ok");
    const std::vector<std::string> requests = server.Take();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& seen = requests.back();
    EXPECT_TRUE(seen.starts_with(std::string(c.method) + " " + c.path + " HTTP/1.1\r\n")) << seen;
    EXPECT_EQ(testsupport::HeadHeader(seen, "Authorization"),
              std::string("Bearer ") + c.credential);
    EXPECT_EQ(testsupport::HeadHeader(seen, "X-Extra"), c.extra);
    EXPECT_EQ(headerNames(seen).contains("x-extra"), *c.extra != '\0');
    EXPECT_EQ(testsupport::HeadHeader(seen, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_TRUE(seen.ends_with("\r\n\r\n" + c.body)) << seen;
  }
}

// Each method goes out as itself; a body with its length, whole, never in
// chunks and never after asking to continue.
TEST(HttpTransportTest, EachMethodGoesOutWithItsBodyAndLength) {
  // One request per connection, so that no idle one is left for the server's stop.
  RecordingServer server(RawResponse(200, "", "Connection: close\r\n"));
  struct Case {
    const char* method;
    std::string body;
    const char* length;  // the Content-Length sent; empty for none
  } cases[] = {
      {"POST", "{\"id\":1}", "8"},
      {"POST", "", "0"},
      {"PUT", "put", "3"},
      {"PATCH", "patch", "5"},
      {"DELETE", "gone", "4"},
      {"GET", "query", "5"},
      {"GET", "", ""},
      {"DELETE", "", ""},
      {"HEAD", "", ""},
  };
  HttpClient client(10s);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.body.size()) + " bytes");
    base::Result<HttpResponse> res = client.Do(request(c.method, server.Url("/m"), c.body));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->status, 200);
    const std::vector<std::string> requests = server.Take();
    ASSERT_FALSE(requests.empty());
    const std::string& req = requests.back();
    EXPECT_TRUE(req.starts_with(std::string(c.method) + " /m HTTP/1.1\r\n")) << req;
    EXPECT_EQ(testsupport::HeadHeader(req, "Content-Length"), c.length);
    EXPECT_FALSE(headerNames(req).contains("transfer-encoding"));
    EXPECT_FALSE(headerNames(req).contains("expect"));
    EXPECT_TRUE(req.ends_with("\r\n\r\n" + c.body)) << req;
  }
}

TEST(HttpTransportTest, CookiesAreNeitherKeptNorSent) {
  RecordingServer server(RawResponse(200, "ok", "Set-Cookie: session=abc; Path=/\r\n"));
  HttpClient client(10s);
  for (int i = 0; i < 2; ++i) {
    base::Result<HttpResponse> res = client.Do(request("GET", server.Url("/c")));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->Header("Set-Cookie"), "session=abc; Path=/");
  }
  const std::vector<std::string> requests = server.Take();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(testsupport::HeadHeader(requests[1], "Cookie"), "");
}

TEST(HttpTransportTest, LargeBodiesTravelWholeBothWays) {
  LoopbackServer server;
  server.Handle("POST", "/echo", [](const SeenRequest& req, Reply& res) {
    res.SetContent(req.body, "application/octet-stream");
  });
  server.Start();
  std::string body(8 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  HttpRequest req = request("POST", server.Url("/echo"), body);
  req.bodyLimit = (8 << 20) + 1;
  base::Result<HttpResponse> res = HttpClient(30s).Do(std::move(req));
  ASSERT_TRUE(res.has_value()) << errorText(res);
  EXPECT_FALSE(res->bodyError);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body == body);
}

// ---- The response body ----

TEST(HttpTransportTest, BodyIsReadUpToTheLimitAndNoFurther) {
  LoopbackServer server;
  server.Handle("GET", "/thousand", [](const SeenRequest&, Reply& res) {
    res.SetContent(std::string(1000, 'x'), "application/octet-stream");
  });
  server.Start();
  HttpClient client(10s);
  for (std::size_t limit : {0u, 999u, 1000u, 1001u, 100000u}) {
    SCOPED_TRACE(limit);
    HttpRequest req = request("GET", server.Url("/thousand"));
    req.bodyLimit = limit;
    base::Result<HttpResponse> res = client.Do(std::move(req));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_FALSE(res->bodyError) << res->bodyError->Message();
    EXPECT_EQ(res->body, std::string(std::min<std::size_t>(limit, 1000), 'x'));
  }
}

TEST(HttpTransportTest, EndlessBodyStopsAtTheLimit) {
  RawServer server([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    const std::string chunk(64 * 1024, 'e');
    // Until the client hangs up; bounded by count and by the server's stop.
    for (int i = 0; i < 100000 && c.Write(chunk); ++i) {
      if (c.WaitForStop(0ms)) break;
    }
  });
  HttpRequest req = request("GET", server.Url());
  req.bodyLimit = 300000;
  base::Result<HttpResponse> res = HttpClient(20s).Do(std::move(req));
  ASSERT_TRUE(res.has_value()) << errorText(res);
  EXPECT_FALSE(res->bodyError);
  EXPECT_EQ(res->body, std::string(300000, 'e'));
}

TEST(HttpTransportTest, GzipIsOfferedDecodedAndLimitedAfterDecoding) {
  if (testsupport::UnderWine()) GTEST_SKIP() << "Wine's WinHTTP neither offers nor decodes gzip";
  LoopbackServer server;
  std::string text;
  for (int i = 0; text.size() < 600000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  server.Handle("GET", "/text",
                [&](const SeenRequest&, Reply& res) { res.SetContent(text, "text/plain"); });
  server.Start();
  HttpClient client(10s);

  base::Result<HttpResponse> whole = client.Do(request("GET", server.Url("/text")));
  ASSERT_TRUE(whole.has_value()) << errorText(whole);
  EXPECT_EQ(whole->Header("Content-Encoding"), "gzip");
  EXPECT_TRUE(whole->body == text);
  ASSERT_FALSE(server.Seen().empty());
  EXPECT_EQ(server.Seen()[0].Header("Accept-Encoding"), "gzip");

  // The compressed body is far smaller than the limit; the decoded one is not.
  HttpRequest limited = request("GET", server.Url("/text"));
  limited.bodyLimit = 300000;
  base::Result<HttpResponse> cut = client.Do(std::move(limited));
  ASSERT_TRUE(cut.has_value()) << errorText(cut);
  EXPECT_FALSE(cut->bodyError);
  EXPECT_TRUE(cut->body == text.substr(0, 300000));
}

TEST(HttpTransportTest, InterimResponsesAreSkipped) {
  if (testsupport::UnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP fails on 100 Continue and takes 103 for the final response";
  }
  RawServer server([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n");
    c.Write(RawResponse(201, "done", "X-Final: yes\r\n"));
  });
  base::Result<HttpResponse> res = HttpClient(10s).Do(request("POST", server.Url(), "{}"));
  ASSERT_TRUE(res.has_value()) << errorText(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->Header("x-final"), "yes");
  EXPECT_EQ(res->Header("Link"), "");
  EXPECT_EQ(res->body, "done");
}

TEST(HttpTransportTest, ConnectionIsKeptAliveBetweenExchanges) {
  // A peer that keeps reading requests on one connection, and an HTTP
  // server library's keep-alive, told apart from each other by their
  // own counts of connections.
  RawServer raw([](RawConnection& c) {
    for (int i = 0; i < 3 && !c.ReadRequest().empty(); ++i) c.Write(RawResponse(200, "ok"));
  });
  LoopbackServer library(LoopbackServer::Options{.keepAlive = true});
  library.Handle("POST", "/mcp",
                 [](const SeenRequest&, Reply& res) { res.SetContent("ok", "text/plain"); });
  library.Start();
  auto libraryConnections = [&] {
    std::set<int> ports;
    for (const SeenRequest& r : library.Seen()) ports.insert(r.remotePort);
    return static_cast<int>(ports.size());
  };
  struct Case {
    const char* name;
    std::string url;
    std::function<int()> connections;
  } cases[] = {
      {"raw", raw.Url("/mcp"), [&] { return raw.Accepted(); }},
      {"library", library.Url("/mcp"), libraryConnections},
  };
  HttpClient client(10s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) {
      base::Result<HttpResponse> res = client.Do(request("POST", c.url, "{}"));
      ASSERT_TRUE(res.has_value()) << errorText(res);
      EXPECT_EQ(res->body, "ok");
    }
    EXPECT_EQ(c.connections(), 1);
  }
}

TEST(HttpTransportTest, ConcurrentExchangesShareTheTransport) {
  LoopbackServer server;
  server.Handle("GET", R"(/n/(\d+))", [](const SeenRequest& req, Reply& res) {
    res.SetContent(req.matches[1], "text/plain");
  });
  server.Start();
  HttpClient client(20s);
  std::atomic<int> good = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string n = std::to_string(t * 100 + i);
        base::Result<HttpResponse> res = client.Do(request("GET", server.Url("/n/" + n)));
        if (res.has_value() && res->body == n) ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, 40);
}

// ---- Failures before and after the response header ----

TEST(HttpTransportTest, ConnectionRefused) {
  int port = 0;
  {
    RawServer closed([](RawConnection&) {});
    port = closed.Port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  base::Result<HttpResponse> res = HttpClient(10s).Do(request("GET", url));
  ASSERT_FALSE(res.has_value());
  // WinHTTP does not say why a connection could not be made.
  const std::string reason = testsupport::OnWindows() ? "connection failed" : "connection refused";
  EXPECT_EQ(res.error().Message(),
            "Get \"" + url + "\": connect to 127.0.0.1:" + std::to_string(port) + ": " + reason);
}

TEST(HttpTransportTest, FailedExchangeDoesNotSpoilTheNext) {
  RawServer good([](RawConnection& c) {
    c.ReadRequest();
    c.Write(RawResponse(200, "good"));
  });
  RawServer closing([](RawConnection& c) { c.ReadRequest(); });
  int refusedPort = 0;
  {
    RawServer closed([](RawConnection&) {});
    refusedPort = closed.Port();
  }
  const std::string failing[] = {
      "http://remote.invalid/",
      "http://127.0.0.1:" + std::to_string(refusedPort) + "/",
      closing.Url(),
  };
  HttpClient client(10s);
  for (const std::string& url : failing) {
    SCOPED_TRACE(url);
    // Twice, so that a spoiled connection or handle would be taken again.
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(client.Do(request("GET", url)).has_value());
      base::Result<HttpResponse> res = client.Do(request("GET", good.Url()));
      ASSERT_TRUE(res.has_value()) << errorText(res);
      EXPECT_EQ(res->body, "good");
    }
  }
}

TEST(HttpTransportTest, PeerClosingBeforeTheHeaderIsAnErrorAfterItABodyError) {
  RawServer nothing([](RawConnection& c) { c.ReadRequest(); });
  base::Result<HttpResponse> res = HttpClient(10s).Do(request("GET", nothing.Url()));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(),
            "Get \"" + nothing.Url() + "\": server closed the connection without a response");

  RawServer shortBody([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  });
  base::Result<HttpResponse> cut = HttpClient(10s).Do(request("GET", shortBody.Url()));
  ASSERT_TRUE(cut.has_value()) << errorText(cut);
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body, "0123456789");
  ASSERT_TRUE(cut->bodyError);
  EXPECT_EQ(cut->bodyError->Message(), "Get \"" + shortBody.Url() + "\": unexpected EOF");
}

// A request that the server has read may have been acted on: when the
// server then drops a kept-alive connection without answering, the
// exchange fails, and the request is not sent again on a new connection.
TEST(HttpTransportTest, RequestThatTheServerReadIsNeverSentAgain) {
  const std::string closed = "server closed the connection without a response";
  const std::string reset = "connection reset by peer";
  struct Case {
    const char* name;
    void (RawConnection::*end)();
    std::size_t padding;  // body bytes after the message's number
    std::string reason;   // after `Post "url": `
  } cases[] = {
      {"closed", &RawConnection::Close, 0, closed},
      {"reset", &RawConnection::Reset, 0, reset},
      {"closed after a 4 MiB body", &RawConnection::Close, 4 << 20, closed},
      {"reset after a 4 MiB body", &RawConnection::Reset, 4 << 20, reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::DroppingServer server(
        [](const std::string& body) { return "{\"n\":" + body.substr(0, 1) + "}"; }, c.end);
    const std::string url = server.Url("/mcp");
    HttpClient client(20s);
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      base::Result<HttpResponse> res =
          client.Do(request("POST", url, std::to_string(n) + std::string(c.padding, 'x')));
      if (n != 2) {
        ASSERT_TRUE(res.has_value()) << errorText(res);
        EXPECT_EQ(res->body, "{\"n\":" + std::to_string(n) + "}");
      } else if (res.has_value()) {
        ADD_FAILURE() << "answered with status " << res->status << ": " << res->body;
      } else {
        EXPECT_EQ(res.error().Message(), "Post \"" + url + "\": " + c.reason);
      }
    }
    // What the server read: each message once, whole, in order.
    std::vector<std::string> seen;
    for (const std::string& body : server.Bodies()) {
      seen.push_back(body.substr(0, 1) + " with " + std::to_string(body.size()) + " bytes");
    }
    const std::string size = std::to_string(1 + c.padding);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1 with " + size + " bytes", "2 with " + size + " bytes",
                                        "3 with " + size + " bytes"}));
  }
}

TEST(HttpTransportTest, MalformedResponses) {
  struct Case {
    const char* name;
    std::string reply;
    bool headerArrives;
    std::string message;  // after `Get "url": `; empty when the HTTP library's own words
    bool gzip = false;
    bool chunked = false;
  } cases[] = {
      {"not HTTP", "garbage\r\n\r\n", false, ""},
      // WinHTTP does not tell a bad compressed body from another bad body.
      {"bad gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd",
       true, testsupport::OnWindows() ? "" : "gzip: invalid compressed data", true},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n",
       true, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine's WinHTTP does not decode gzip, so the body is just four bytes,
    // and it takes a chunk size that is no number for the last chunk.
    if ((c.gzip || c.chunked) && testsupport::UnderWine()) continue;
    RawServer server([&](RawConnection& conn) {
      conn.ReadRequest();
      conn.Write(c.reply);
    });
    base::Result<HttpResponse> res = HttpClient(10s).Do(request("GET", server.Url()));
    ASSERT_EQ(res.has_value(), c.headerArrives) << errorText(res);
    if (c.headerArrives) {
      ASSERT_TRUE(res->bodyError);
    }
    const base::Error err = c.headerArrives ? *res->bodyError : res.error();
    EXPECT_TRUE(err.Message().starts_with("Get \"" + server.Url() + "\": " + c.message))
        << err.Message();
  }
}

// ---- The time limit and cancellation ----

// Answers the header with 10 of 1000 body bytes, then stalls until stopped.
void stallMidBody(RawConnection& c) {
  c.ReadRequest();
  c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
  c.WaitForStop(20s);
}

// Reads the request and answers nothing until stopped.
void stallBeforeHeader(RawConnection& c) {
  c.ReadRequest();
  c.WaitForStop(20s);
}

TEST(HttpClientTest, ClientTimeLimitAndCallersDeadlineEndTheExchangeAlike) {
  RawServer beforeHeader(stallBeforeHeader);
  RawServer midBody(stallMidBody);
  struct Case {
    const char* name;
    std::string url;
    base::Duration clientLimit;  // zero: none
    base::Duration callerLimit;  // zero: none
    bool headerArrives;
    std::string message;  // after `Get "url": `
  } cases[] = {
      // Long enough for the header to arrive on a loaded machine.
      {"client, header", beforeHeader.Url("/h"), 1s, 0s, false,
       "timeout awaiting response headers"},
      {"client, body", midBody.Url("/b"), 1s, 0s, true, "timeout reading response body"},
      {"caller, header", beforeHeader.Url("/h"), 0s, 1s, false,
       "timeout awaiting response headers"},
      {"caller, body", midBody.Url("/b"), 0s, 1s, true, "timeout reading response body"},
      // The earlier of the two ends it.
      {"both, body", midBody.Url("/b"), 1s, 60s, true, "timeout reading response body"},
      {"both, header", beforeHeader.Url("/h"), 60s, 1s, false, "timeout awaiting response headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context::Ptr ctx = base::Context::Background();
    if (c.callerLimit > 0s) ctx = base::Context::WithTimeout(ctx, c.callerLimit);
    auto start = base::Clock::now();
    base::Result<HttpResponse> res = HttpClient(c.clientLimit).Do(request("GET", c.url, {}, ctx));
    // The peers stall for 20 s; only a time limit can end the exchange sooner.
    EXPECT_LT(base::Clock::now() - start, 10s);
    ASSERT_EQ(res.has_value(), c.headerArrives) << errorText(res);
    if (c.headerArrives) {
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, "0123456789");
      ASSERT_TRUE(res->bodyError);
    }
    const base::Error err = c.headerArrives ? *res->bodyError : res.error();
    EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded())) << err.Message();
    EXPECT_EQ(err.Message(), "Get \"" + c.url + "\": " + c.message);
  }
}

TEST(HttpClientTest, TimeLimitCoversTheWholeExchangeAcrossRedirects) {
  LoopbackServer server;
  server.Handle("GET", "/first", [&](const SeenRequest&, Reply& res) {
    server.WaitForStop(300ms);
    res.Redirect("/second");
  });
  server.Handle("GET", "/second", [&](const SeenRequest&, Reply& res) {
    server.WaitForStop(300ms);
    res.SetContent("ok", "text/plain");
  });
  server.Start();
  // Each hop alone fits in the limit; both together do not.
  base::Result<HttpResponse> res = HttpClient(450ms).Do(request("GET", server.Url("/first")));
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(base::Is(res.error(), base::ErrDeadlineExceeded())) << res.error().Message();
}

// The cancel comes once the exchange is where it must find it: the peer has
// read the request, or the client is reading the body. That the client has
// the header shows from outside only in that it reads on: the peer sends more
// body than the connection holds unread, so its write ends only once the
// client reads.
TEST(HttpClientTest, CancelFromAnotherThreadAbortsAtOnce) {
  constexpr std::size_t kMoreThanTheConnectionHolds = 16 << 20;
  const std::string length = std::to_string(2 * kMoreThanTheConnectionHolds);
  struct Case {
    std::string path;
    bool headerArrives;
  } cases[] = {{"/slow", false}, {"/", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Gate reached;
    RawServer server([&](RawConnection& conn) {
      conn.ReadRequest();
      if (c.headerArrives) {
        conn.Write("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n");
        conn.Write(std::string(kMoreThanTheConnectionHolds, 'x'));
      }
      reached.Open();
      conn.WaitForStop(20s);
    });
    const std::string url = server.Url(c.path);
    auto ctx = base::Context::WithCancel(base::Context::Background());
    bool reachedInTime = false;
    std::thread canceller([&] {
      reachedInTime = reached.Wait(10s);
      ctx->Cancel();
    });
    HttpRequest req = request("GET", url, {}, ctx);
    req.bodyLimit = 2 * kMoreThanTheConnectionHolds;
    auto start = base::Clock::now();
    base::Result<HttpResponse> res = HttpClient().Do(std::move(req));
    // The peers stall for 20 s; only the cancel can end the exchange sooner.
    EXPECT_LT(base::Clock::now() - start, 10s);
    canceller.join();
    EXPECT_TRUE(reachedInTime);
    ASSERT_EQ(res.has_value(), c.headerArrives) << errorText(res);
    const base::Error err = c.headerArrives ? *res->bodyError : res.error();
    EXPECT_TRUE(base::Is(err, base::ErrCanceled()));
    EXPECT_EQ(err.Message(), "Get \"" + url + "\": context canceled");
  }
}

TEST(HttpClientTest, EndedContextSendsNothing) {
  RawServer server([](RawConnection& c) { c.Write(RawResponse(200, "")); });
  auto ctx = base::Context::WithCancel(base::Context::Background());
  ctx->Cancel();
  base::Result<HttpResponse> res = HttpClient(5s).Do(request("GET", server.Url(), {}, ctx));
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(base::Is(res.error(), base::ErrCanceled()));
  EXPECT_EQ(server.Accepted(), 0);
}

// ---- Redirects ----

// One server for the redirect cases:
//   /to/CODE   answers CODE with Location /echo; /echo answers 200 "ok";
//   /s/CODE    answers CODE with a body, and Location /elsewhere unless 302;
//   /hops/N    redirects to /hops/N-1, and /hops/0 answers "arrived";
//   /bad       redirects to a Location that does not parse;
//   /r?via=h1,h2,...  redirects to http://h1:PORT/r?via=h2,... and answers
//              "end" when no host is left.
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto redirect = [](const SeenRequest& req, Reply& res) {
      res.status = std::stoi(req.matches[1]);
      res.SetHeader("Location", "/echo");
    };
    auto echo = [](const SeenRequest&, Reply& res) { res.SetContent("ok", "text/plain"); };
    server_.Handle("GET", R"(/to/(\d+))", redirect).Handle("POST", R"(/to/(\d+))", redirect);
    server_.Handle("PUT", R"(/to/(\d+))", redirect);
    server_.Handle("GET", "/echo", echo).Handle("POST", "/echo", echo).Handle("PUT", "/echo", echo);
    server_.Handle("GET", R"(/s/(\d+))", notFollowed).Handle("GET", R"(/hops/(\d+))", hops);
    server_.Handle("POST", R"(/hops/(\d+))", hops).Handle("GET", "/bad", badLocation);
    auto via = [port = port()](const SeenRequest& req, Reply& res) { viaHosts(port, req, res); };
    server_.Handle("GET", "/r", via).Handle("POST", "/r", via);
    server_.Start();
  }

  static void notFollowed(const SeenRequest& req, Reply& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status != 302) res.SetHeader("Location", "/elsewhere");
    res.SetContent("body of " + req.matches[1], "text/plain");
  }

  static void hops(const SeenRequest& req, Reply& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) return res.SetContent("arrived", "text/plain");
    res.status = 302;
    res.SetHeader("Location", "/hops/" + std::to_string(n - 1));
  }

  static void badLocation(const SeenRequest&, Reply& res) {
    res.status = 302;
    res.SetHeader("Location", "http://[oops/");
  }

  static void viaHosts(const std::string& port, const SeenRequest& req, Reply& res) {
    std::string via = req.Param("via");
    if (via.empty()) return res.SetContent("end", "text/plain");
    std::size_t comma = via.find(',');
    std::string host = via.substr(0, comma);
    std::string rest = comma == std::string::npos ? "" : via.substr(comma + 1);
    res.status = 302;
    res.SetHeader("Location", "http://" + host + ":" + port + "/r?via=" + rest);
  }

  std::string port() const { return std::to_string(server_.Port()); }

  LoopbackServer server_;
  HttpClient client_{10s};
};

TEST_F(RedirectTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    const char* method;
    int status;
    const char* nextMethod;
    bool bodyKept;
  } cases[] = {
      {"POST", 301, "GET", false}, {"POST", 302, "GET", false},  {"POST", 303, "GET", false},
      {"POST", 307, "POST", true}, {"POST", 308, "POST", true},  {"PUT", 303, "GET", false},
      {"PUT", 307, "PUT", true},   {"HEAD", 301, "HEAD", false}, {"GET", 302, "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    const std::size_t before = server_.Seen().size();
    std::string body =
        c.method == std::string("POST") || c.method == std::string("PUT") ? "{\"x\":1}" : "";
    HttpRequest req = request(c.method, server_.Url("/to/" + std::to_string(c.status)), body);
    if (!body.empty()) req.SetHeader("Content-Type", "application/json");
    req.SetHeader("X-Other", "kept");
    base::Result<HttpResponse> res = client_.Do(std::move(req));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->status, 200);
    std::vector<testsupport::SeenRequest> seen = server_.Seen();
    ASSERT_EQ(seen.size(), before + 2);
    const SeenRequest& next = seen.back();
    EXPECT_EQ(next.path, "/echo");
    EXPECT_EQ(next.method, c.nextMethod);
    EXPECT_EQ(next.body, c.bodyKept ? body : "");
    EXPECT_EQ(next.HasHeader("Content-Type"), c.bodyKept);
    EXPECT_EQ(next.Header("X-Other"), "kept");
  }
}

TEST_F(RedirectTest, ResponsesThatAreNotFollowedAreReturned) {
  for (int status : {302, 300, 305}) {
    SCOPED_TRACE(status);
    base::Result<HttpResponse> res =
        client_.Do(request("GET", server_.Url("/s/" + std::to_string(status))));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, "body of " + std::to_string(status));
  }
  EXPECT_EQ(server_.Seen().size(), 3u);
}

TEST_F(RedirectTest, AtMostTenRedirectsAreFollowed) {
  base::Result<HttpResponse> ten = client_.Do(request("GET", server_.Url("/hops/10")));
  ASSERT_TRUE(ten.has_value()) << errorText(ten);
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(server_.Seen().size(), 11u);

  base::Result<HttpResponse> eleven = client_.Do(request("POST", server_.Url("/hops/11"), "{}"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().Message(),
            "Post \"" + server_.Url("/hops/1") + "\": stopped after 10 redirects");
  EXPECT_EQ(server_.Seen().size(), 22u);
}

TEST_F(RedirectTest, LocationThatDoesNotParseIsAnError) {
  base::Result<HttpResponse> res = client_.Do(request("GET", server_.Url("/bad")));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "Get \"" + server_.Url("/bad") +
                                       "\": failed to parse Location header \"http://[oops/\": "
                                       "invalid URL");
}

TEST_F(RedirectTest, AuthorizationStaysOnTheFirstHostAndItsSubdomains) {
  struct Case {
    const char* first;
    const char* via;
    std::vector<bool> sent;   // Authorization on each hop
    bool subdomains = false;  // uses names under localhost
  } cases[] = {
      {"localhost", "a.localhost,localhost", {true, true, true}, true},
      {"localhost", "LOCALHOST,b.a.localhost", {true, true, true}, true},
      {"a.localhost", "localhost", {true, false}, true},
      {"localhost", "127.0.0.1,localhost", {true, false, false}},
      {"127.0.0.1", "localhost,127.0.0.1", {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " via " + c.via);
    // Windows resolves no name under localhost; the rule itself is
    // checked for such names in HttpRulesTest.
    if (c.subdomains && testsupport::OnWindows()) continue;
    const std::size_t before = server_.Seen().size();
    HttpRequest req =
        request("POST", "http://" + std::string(c.first) + ":" + port() + "/r?via=" + c.via, "{}");
    req.SetHeader("Authorization", "Bearer secret");
    req.SetHeader("X-Other", "kept");
    base::Result<HttpResponse> res = client_.Do(std::move(req));
    ASSERT_TRUE(res.has_value()) << errorText(res);
    EXPECT_EQ(res->body, "end");
    std::vector<testsupport::SeenRequest> seen = server_.Seen();
    ASSERT_EQ(seen.size(), before + c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      SCOPED_TRACE(i);
      const SeenRequest& hop = seen[before + i];
      EXPECT_EQ(hop.Header("Authorization"), c.sent[i] ? "Bearer secret" : "");
      EXPECT_EQ(hop.Header("X-Other"), "kept");
    }
  }
}

// ---- Wrapped transports ----

// A typed refusal, as an origin-pinning transport would raise it.
class Refusal : public base::ErrorNode {
 public:
  Refusal() : base::ErrorNode("refused", nullptr) {}
};

// Lets requests to one host through to the default transport and refuses others.
class OneHostTransport : public HttpTransport {
 public:
  explicit OneHostTransport(std::string host) : host_(std::move(host)) {}
  base::Result<HttpResponse> RoundTrip(const HttpRequest& req) override {
    ++calls;
    if (req.url.host_address() != host_) return base::MakeError<Refusal>();
    return DefaultTransport()->RoundTrip(req);
  }
  std::atomic<int> calls = 0;

 private:
  std::string host_;
};

TEST(HttpClientTest, EveryHopPassesThroughTheTransportAndItsErrorStaysFindable) {
  LoopbackServer server;
  const std::string port = std::to_string(server.Port());
  server.Handle("GET", "/away", [&](const SeenRequest&, Reply& res) {
    res.Redirect("http://localhost:" + port + "/there");
  });
  server.Start();
  auto transport = std::make_shared<OneHostTransport>("127.0.0.1");
  HttpClient client(10s, transport);
  base::Result<HttpResponse> res = client.Do(request("GET", server.Url("/away")));
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(base::As<Refusal>(res.error()), nullptr);
  EXPECT_EQ(res.error().Message(), "Get \"http://localhost:" + port + "/there\": refused");
  EXPECT_EQ(transport->calls, 2);
  EXPECT_EQ(server.Seen().size(), 1u);
}

// ---- Proxies ----

// This process's proxy settings for the life of the object, and none of the
// caller's: HTTP_PROXY and HTTPS_PROXY are `proxy` and NO_PROXY `noProxy`.
// Each lower-case name is set first, empty, since on Windows the two names
// are one variable. A transport reads them when it is made, so a test makes
// its own (NewTransport) after setting them.
struct ProxyEnv {
  ProxyEnv(const std::string& proxy, const std::string& noProxy)
      : lowerProxy("http_proxy", ""),
        upperProxy("HTTP_PROXY", proxy),
        lowerHttpsProxy("https_proxy", ""),
        upperHttpsProxy("HTTPS_PROXY", proxy),
        lowerNoProxy("no_proxy", ""),
        upperNoProxy("NO_PROXY", noProxy) {}
  ScopedEnv lowerProxy, upperProxy, lowerHttpsProxy, upperHttpsProxy, lowerNoProxy, upperNoProxy;
};

TEST(HttpTransportTest, HttpProxyFromTheEnvironmentCarriesRemoteButNotLoopbackRequests) {
  std::mutex mu;
  std::string proxied;
  RawServer proxy([&](RawConnection& c) {
    std::string head = c.ReadRequest();
    {
      std::lock_guard<std::mutex> lock(mu);
      proxied = head.substr(0, head.find("\r\n"));
    }
    c.Write(RawResponse(200, "via proxy"));
  });
  RawServer direct([](RawConnection& c) {
    c.ReadRequest();
    c.Write(RawResponse(200, "direct"));
  });
  ProxyEnv env(proxy.Url(""), "");
  HttpClient client(10s, NewTransport());

  // The proxy is loopback; the remote name is never looked up here.
  base::Result<HttpResponse> remote = client.Do(request("GET", "http://remote.invalid/x?y=1"));
  ASSERT_TRUE(remote.has_value()) << errorText(remote);
  EXPECT_EQ(remote->body, "via proxy");
  {
    std::lock_guard<std::mutex> lock(mu);
    // WinHTTP names the default port in the request line.
    const std::string port = testsupport::OnWindows() ? ":80" : "";
    EXPECT_EQ(proxied, "GET http://remote.invalid" + port + "/x?y=1 HTTP/1.1");
  }

  base::Result<HttpResponse> local = client.Do(request("GET", direct.Url()));
  ASSERT_TRUE(local.has_value()) << errorText(local);
  EXPECT_EQ(local->body, "direct");
  EXPECT_EQ(proxy.Accepted(), 1);
}

// The variables are read once, when a transport is made: one made before
// they changed goes on as it was, one made after follows them.
TEST(HttpTransportTest, ProxyVariablesAreThoseOfWhenTheTransportWasMade) {
  // WinHTTP's transport reads them for each request.
  if (testsupport::OnWindows()) GTEST_SKIP();
  RawServer proxy([](RawConnection& c) {
    c.ReadRequest();
    c.Write(RawResponse(200, "via proxy"));
  });
  const std::string url = "http://remote.invalid:" + std::to_string(proxy.Port() + 1) + "/";
  std::shared_ptr<HttpTransport> before = NewTransport();
  {
    ProxyEnv env(proxy.Url(""), "");
    base::Result<HttpResponse> direct = HttpClient(10s, before).Do(request("GET", url));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().Message(), "Get \"" + url + "\": lookup remote.invalid: no such host");
    std::shared_ptr<HttpTransport> after = NewTransport();
    base::Result<HttpResponse> proxied = HttpClient(10s, after).Do(request("GET", url));
    ASSERT_TRUE(proxied.has_value()) << errorText(proxied);
    EXPECT_EQ(proxied->body, "via proxy");
  }
  EXPECT_EQ(proxy.Accepted(), 1);
}

TEST(HttpTransportTest, ProxyUserAndPasswordFromTheProxyUrlAreSent) {
  // Asks for credentials when none came, as a proxy does.
  RawServer proxy([](RawConnection& c) {
    for (std::string head = c.ReadRequest(); !head.empty(); head = c.ReadRequest()) {
      std::string auth = testsupport::HeadHeader(head, "Proxy-Authorization");
      if (!auth.empty()) {
        c.Write(RawResponse(200, auth));
        return;
      }
      c.Write(RawResponse(407, "", "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"));
    }
  });
  ProxyEnv env("http://jane:s%40cret@127.0.0.1:" + std::to_string(proxy.Port()), "");
  base::Result<HttpResponse> res =
      HttpClient(10s, NewTransport()).Do(request("GET", "http://remote.invalid/"));
  ASSERT_TRUE(res.has_value()) << errorText(res);
  EXPECT_EQ(res->status, 200);
  // "jane:s@cret" in base64.
  EXPECT_EQ(res->body, "Basic amFuZTpzQGNyZXQ=");
}

TEST(HttpTransportTest, ProxyThatRefusesIsNamedInTheError) {
  int port = 0;
  {
    RawServer closed([](RawConnection&) {});
    port = closed.Port();
  }
  ProxyEnv env("http://127.0.0.1:" + std::to_string(port), "");
  const std::string url = "http://remote.invalid:8443/mcp";
  base::Result<HttpResponse> res = HttpClient(10s, NewTransport()).Do(request("POST", url, "{}"));
  ASSERT_FALSE(res.has_value());
  // WinHTTP does not say why a connection could not be made.
  const std::string reason = testsupport::OnWindows() ? "connection failed" : "connection refused";
  EXPECT_EQ(res.error().Message(),
            "Post \"" + url + "\": connect to 127.0.0.1:" + std::to_string(port) + ": " + reason);
}

TEST(HttpTransportTest, NoProxyNamesTheHostsThatGoDirect) {
  RawServer proxy([](RawConnection& c) {
    c.ReadRequest();
    c.Write(RawResponse(200, "via proxy"));
  });
  // 0.0.0.0 is no loopback address to the proxy rule; a direct request to
  // it reaches this host on some systems and fails on others.
  struct Case {
    const char* host;
    const char* noProxy;
    bool direct;
  } cases[] = {
      {"remote.invalid", "remote.invalid", true},
      {"remote.invalid", "REMOTE.invalid", true},
      {"remote.invalid", ".invalid", true},
      {"remote.invalid", "invalid", true},
      {"remote.invalid", "a.example, remote.invalid", true},
      {"remote.invalid", "a.example remote.invalid", true},
      {"remote.invalid", "*", true},
      {"remote.invalid", "mote.invalid", false},
      {"remote.invalid", "remote.invalid.example", false},
      {"remote.invalid", "a.example", false},
      {"remote.invalid", "10.0.0.0/8", false},
      {"0.0.0.0", "0.0.0.0", true},
      {"0.0.0.0", "0.1.2.3/8", true},
      {"0.0.0.0", "a.example,0.0.0.0/0", true},
      {"0.0.0.0", "0.0.0.1", false},
      {"0.0.0.0", "10.0.0.0/8", false},
  };
  int proxied = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " with NO_PROXY " + c.noProxy);
    ProxyEnv env(proxy.Url(""), c.noProxy);
    HttpClient client(10s, NewTransport());
    const std::string url =
        "http://" + std::string(c.host) + ":" + std::to_string(proxy.Port() + 1) + "/x";
    base::Result<HttpResponse> res = client.Do(request("GET", url));
    if (!c.direct) {
      ++proxied;
      ASSERT_TRUE(res.has_value()) << errorText(res);
      EXPECT_EQ(res->body, "via proxy");
    } else if (c.host == std::string("remote.invalid")) {
      // Direct, the name does not resolve.
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().Message(), "Get \"" + url + "\": lookup remote.invalid: no such host");
    } else {
      EXPECT_TRUE(!res.has_value() || res->body != "via proxy");
    }
    EXPECT_EQ(proxy.Accepted(), proxied);
  }
}

// A connection that cannot be made is named by where it went: the proxy,
// or the server itself when NO_PROXY sends the request past the proxy.
TEST(HttpTransportTest, FailedConnectionNamesTheProxyOrTheServer) {
  auto closedPort = [] {
    RawServer closed([](RawConnection&) {});
    return std::to_string(closed.Port());
  };
  const std::string proxyPort = closedPort();
  const std::string serverPort = closedPort();
  // WinHTTP does not say why a connection could not be made.
  const std::string reason = testsupport::OnWindows() ? "connection failed" : "connection refused";
  const std::string viaProxy = "connect to 127.0.0.1:" + proxyPort + ": " + reason;
  // 0.0.0.0 is no loopback address to the proxy rule, and a connection to
  // it is refused here as one to this host is.
  const std::string direct = "connect to 0.0.0.0:" + serverPort + ": " + reason;
  struct Case {
    std::string scheme;
    std::string proxy;
    const char* noProxy;
    std::string message;
  } cases[] = {
      {"http", "http://127.0.0.1:" + proxyPort, "", viaProxy},
      {"https", "http://127.0.0.1:" + proxyPort, "", viaProxy},
      {"http", "127.0.0.1:" + proxyPort, "", viaProxy},
      {"http", "http://localhost:" + proxyPort, "",
       "connect to localhost:" + proxyPort + ": " + reason},
      {"http", "http://127.0.0.1:" + proxyPort, "0.0.0.0", direct},
      {"https", "http://127.0.0.1:" + proxyPort, "example.test, 0.0.0.0/8", direct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme + " through " + c.proxy + " with NO_PROXY " + c.noProxy);
    ProxyEnv env(c.proxy, c.noProxy);
    HttpClient client(10s, NewTransport());
    const std::string url = c.scheme + "://0.0.0.0:" + serverPort + "/mcp";
    base::Result<HttpResponse> res = client.Do(request("POST", url, "{}"));
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message(), "Post \"" + url + "\": " + c.message);
  }
}

}  // namespace
}  // namespace platform
