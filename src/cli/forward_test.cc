// Tests for forwarding one message to a loopback endpoint and classifying its answer.
#include "cli/forward.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/support/loopback_server.h"

namespace cli {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::RawConnection;
using testsupport::RawServer;
using testsupport::Reply;
using testsupport::SeenRequest;

base::Result<ForwardReply> forward(const std::string& url, std::string_view credential = "key",
                                   base::Duration timeout = 10s) {
  platform::HttpClient client(timeout);
  return forwardMCP(base::Context::Background(), client, url, credential, R"({"id":1})");
}

TEST(ForwardMCPTest, SendsTheMessageWithExactlyItsHeaders) {
  LoopbackServer server;
  server.Handle("POST", "/mcp", [](const SeenRequest&, Reply& res) {
    res.SetContent(" \r\n{\"ok\":\n true}\n ", "application/json");
  });
  server.Start();
  auto r = forward(server.Url("/mcp"), " \tsecret \n");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Trimmed, inner line breaks kept: the loop decides how to write it.
  EXPECT_EQ(r->reply, "{\"ok\":\n true}");
  EXPECT_FALSE(r->accepted);

  auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"id":1})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Accept"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer secret");
  // The revision the bridge speaks, on the wire as the protocol names it.
  EXPECT_EQ(seen[0].Header("MCP-Protocol-Version"), "2025-06-18");
  EXPECT_EQ(seen[0].HeaderCount("Content-Type"), 1u);
  EXPECT_FALSE(seen[0].HasHeader("Expect"));
  EXPECT_FALSE(seen[0].HasHeader("User-Agent"));
}

TEST(ForwardMCPTest, ClassifiesStatusesAndBodies) {
  std::string html = "<html>" + std::string(1994, 'x') + "</html>";
  struct Case {
    int status;
    std::string body;
    std::string reply;  // when the call succeeds
    bool accepted;
    std::string error;  // when it fails
  } cases[] = {
      {202, "", "", true, ""},
      {202, " \r\n \n", "", true, ""},
      {202, "{\"a\":1}", "{\"a\":1}", false, ""},
      {200, "[1,2]", "[1,2]", false, ""},
      // Well-formed by the grammar: a text cut inside an emoji, numbers of any size.
      {200, R"({"result":{"text":"cut \ud83d"}})", R"({"result":{"text":"cut \ud83d"}})", false,
       ""},
      {200, " [1e400, 1e2147483648] \n", "[1e400, 1e2147483648]", false, ""},
      {200, "", "", false, "Quorvane MCP endpoint returned invalid JSON"},
      {204, "", "", false, "Quorvane MCP endpoint returned invalid JSON"},
      {200, "event: message\ndata: {}\n\n", "", false,
       "Quorvane MCP endpoint returned invalid JSON"},
      {200, "{} {}", "", false, "Quorvane MCP endpoint returned invalid JSON"},
      {500, "  \n", "", false, "Quorvane MCP endpoint returned HTTP 500: empty response"},
      {401, "{\"error\":\"nope\"}", "", false,
       "Quorvane MCP endpoint returned HTTP 401: {\"error\":\"nope\"}"},
      {502, html, "", false,
       "Quorvane MCP endpoint returned HTTP 502: " + html.substr(0, 500) + "\xE2\x80\xA6"},
      {404, "{\"jsonrpc\":\"2.0\"}", "", false,
       "Quorvane MCP endpoint returned HTTP 404: {\"jsonrpc\":\"2.0\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
    LoopbackServer server;
    server.Handle("POST", "/mcp", [&](const SeenRequest&, Reply& res) {
      res.status = c.status;
      if (!c.body.empty()) res.SetContent(c.body, "application/json");
    });
    server.Start();
    auto r = forward(server.Url("/mcp"));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->reply, c.reply);
      EXPECT_EQ(r->accepted, c.accepted);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(ForwardMCPTest, ReplySizeCapComesBeforeTheStatus) {
  // A JSON string of exactly the cap, and one byte more.
  std::string fits(8388608, 'x');
  fits.front() = fits.back() = '"';
  std::string over = fits + " ";
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    LoopbackServer server;
    server.Handle("POST", "/fits", [&](const SeenRequest&, Reply& res) {
      res.status = status;
      res.SetContent(fits, "application/json");
    });
    server.Handle("POST", "/over", [&](const SeenRequest&, Reply& res) {
      res.status = status;
      res.SetContent(over, "application/json");
    });
    server.Start();
    auto ok = forward(server.Url("/fits"));
    if (status == 200) {
      ASSERT_TRUE(ok.has_value()) << ok.error().Message();
      EXPECT_EQ(ok->reply.size(), 8388608u);
    } else {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().Message().rfind("Quorvane MCP endpoint returned HTTP 500: \"xxx", 0),
                0u);
    }
    auto big = forward(server.Url("/over"));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().Message(), "Quorvane MCP response exceeded 8388608 bytes");
  }
}

// Writes `data` a byte at a time, a fifth of a second apart, until done or stopped.
void drip(RawConnection& c, std::string_view data) {
  for (char byte : data) {
    if (!c.Write(std::string_view(&byte, 1)) || c.WaitForStop(200ms)) return;
  }
}

TEST(ForwardMCPTest, TimeLimitBeforeAndDuringTheBody) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  RawServer silent([](RawConnection& c) { c.WaitForStop(20s); });
  RawServer slowHead([](RawConnection& c) {
    c.ReadRequest();
    c.WaitForStop(20s);
  });
  RawServer dripHead([&](RawConnection& c) {
    c.ReadRequest();
    drip(c, head);
  });
  RawServer slowBody([&](RawConnection& c) {
    c.ReadRequest();
    c.Write(head + "{\"a\":");
    c.WaitForStop(20s);
  });
  RawServer dripBody([&](RawConnection& c) {
    c.ReadRequest();
    c.Write(head);
    drip(c, "[" + std::string(98, ' ') + "]");
  });
  struct Case {
    const char* name;
    std::string url, message;  // after the prefix and `Post "url": `
  } cases[] = {
      {"accepts, never reads", silent.Url("/mcp"),
       "contact Quorvane MCP endpoint: Post \"" + silent.Url("/mcp") +
           "\": timeout awaiting response headers"},
      {"reads, never answers", slowHead.Url("/mcp"),
       "contact Quorvane MCP endpoint: Post \"" + slowHead.Url("/mcp") +
           "\": timeout awaiting response headers"},
      // Each dripped byte starts WinHTTP's own receive time-out afresh; the
      // deadline ends the exchange all the same and closes its handle.
      {"header drips", dripHead.Url("/mcp"),
       "contact Quorvane MCP endpoint: Post \"" + dripHead.Url("/mcp") +
           "\": timeout awaiting response headers"},
      {"body stalls", slowBody.Url("/mcp"),
       "read Quorvane MCP response: Post \"" + slowBody.Url("/mcp") +
           "\": timeout reading response body"},
      // Each byte comes well within the limit; the whole reply does not.
      {"body drips", dripBody.Url("/mcp"),
       "read Quorvane MCP response: Post \"" + dripBody.Url("/mcp") +
           "\": timeout reading response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    auto r = forward(c.url, "key", 1s);
    // The peers take 20 s; only the time limit can end the exchange sooner.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

// A reply that never ends is read up to one byte past the cap and no
// further: the bridge hangs up instead of holding or skipping the rest.
TEST(ForwardMCPTest, EndlessReplyEndsAtTheCap) {
  std::atomic<std::size_t> sent = 0;
  RawServer endless([&](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[");
    const std::string chunk(64 * 1024, ' ');
    // 1 GiB at most; the client hanging up ends it long before.
    for (int i = 0; i < 16384 && c.Write(chunk) && !c.WaitForStop(0ms); ++i) sent += chunk.size();
  });
  auto r = forward(endless.Url("/mcp"), "key", 60s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "Quorvane MCP response exceeded 8388608 bytes");
  EXPECT_LT(sent.load(), std::size_t{64} << 20) << "the client read on after the cap";
}

TEST(ForwardMCPTest, RedirectLoopEndsAfterTenRedirects) {
  LoopbackServer server;
  server.Handle("POST", "/mcp", [](const SeenRequest&, Reply& res) { res.Redirect("/mcp", 307); });
  server.Start();
  auto r = forward(server.Url("/mcp"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "contact Quorvane MCP endpoint: Post \"" + server.Url("/mcp") +
                                     "\": stopped after 10 redirects");
  EXPECT_EQ(server.Seen().size(), 11u);
}

TEST(ForwardMCPTest, UnusableURLs) {
  struct Case {
    std::string url, prefix;
  } cases[] = {
      {"localhost/mcp", "contact Quorvane MCP endpoint: "},
      {"ftp://127.0.0.1/mcp", "contact Quorvane MCP endpoint: "},
      {"http:///mcp", "contact Quorvane MCP endpoint: "},
      {"http://127.0.0.1:1/mcp", "contact Quorvane MCP endpoint: "},
      {"http://[::1/mcp", "create remote MCP request: "},
      {"http://a b/mcp", "create remote MCP request: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = forward(c.url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message().rfind(c.prefix, 0), 0u) << r.error().Message();
  }
}

TEST(CompactRemoteErrorTest, TrimsAndCutsAtFiveHundredBytes) {
  EXPECT_EQ(compactRemoteError(" \n\t"), "empty response");
  EXPECT_EQ(compactRemoteError("  oops\n"), "oops");
  std::string exact(500, 'a');
  EXPECT_EQ(compactRemoteError(exact), exact);
  // The cut counts bytes and may split a character; the writer escapes the rest.
  std::string accents = "x";
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  std::string cut = compactRemoteError(accents);
  EXPECT_EQ(cut.size(), 503u);
  EXPECT_EQ(cut.substr(500), "\xE2\x80\xA6");
  EXPECT_EQ(compactRemoteError("line1\nline2\x01"), "line1\nline2\x01");
}

}  // namespace
}  // namespace cli
