// Tests for whole sign-ins against the demo endpoint, with the test as the user's browser.
#include "mcpclient/login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "demo/endpoint.h"
#include "mcpclient/callback.h"
#include "mcpclient/form.h"
#include "tests/support/browse.h"
#include "tests/support/memory_pipe.h"
#include "tests/support/wait.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::Browse;
using testsupport::Eventually;
using testsupport::QueryParam;

// The demo endpoint on loopback, serving its authorization side.
class DemoSide {
 public:
  DemoSide() : endpoint_(options()) {
    base::Result<int> port = endpoint_.Bind(0);
    if (!port.has_value()) {
      ADD_FAILURE() << port.error().Message();
      return;
    }
    endpoint_.Start();
  }
  std::string MCPURL() const { return endpoint_.MCPURL(); }
  std::string Origin() const { return endpoint_.Origin(); }
  demo::AuthorizationServer& Authorization() { return endpoint_.Authorization(); }
  // Signs in against this side; `present` gets the authorization address and the callback
  // address, as the user's browser would.
  base::Result<OAuthState> SignIn(
      std::function<void(const std::string& url, const std::string& redirect)> present) {
    return Login(base::Context::Background(), {.MCPURL = MCPURL(), .Present = std::move(present)});
  }

 private:
  static demo::EndpointOptions options() {
    demo::EndpointOptions o;
    // The process-wide client transport keeps connections open; Stop waits
    // for them up to this long.
    o.idleTimeout = 1s;
    return o;
  }
  demo::Endpoint endpoint_;
};

// Where the authorization side sends the browser: the Location of its
// answer to `url`, not followed.
std::string approvalRedirect(const std::string& url) {
  base::Result<platform::HttpRequest> req = platform::NewRequest(nullptr, "GET", url);
  base::Result<platform::HttpResponse> res = platform::DefaultTransport()->RoundTrip(*req);
  if (!res.has_value() || res->status != 302) {
    ADD_FAILURE() << "no approval for " << url;
    return {};
  }
  return res->Header("Location");
}

// True when nothing listens at `url` any more.
bool refused(const std::string& url) {
  base::Result<platform::HttpRequest> req = platform::NewRequest(nullptr, "GET", url);
  return !platform::HttpClient(10s).Do(std::move(req).value()).has_value();
}

std::string formEscape(std::string_view s) {
  return EncodeForm({{"x", {std::string(s)}}}).substr(2);
}

// A sign-in whose browser follows the authorization URL at once: the
// redirect URI carries the bound port in the registration, the
// authorization URL and the exchange, or the demo side would refuse.
TEST(LoginTest, SignsInAgainstTheDemoEndpoint) {
  DemoSide side;
  std::string authURL, redirect;
  platform::HttpResponse page;
  base::Result<OAuthState> state = side.SignIn([&](const std::string& url, const std::string& r) {
    authURL = url;
    redirect = r;
    page = Browse(url);
  });
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, kSuccessPage);

  std::smatch port;
  ASSERT_TRUE(
      std::regex_match(redirect, port, std::regex(R"(http://127\.0\.0\.1:([1-9][0-9]*)/callback)")))
      << redirect;
  const std::string challenge = QueryParam(authURL, "code_challenge");
  const std::string st = QueryParam(authURL, "state");
  for (const std::string& v : {challenge, st}) {
    EXPECT_TRUE(std::regex_match(v, std::regex("[A-Za-z0-9_-]{43}"))) << v;
  }
  EXPECT_NE(challenge, st);
  EXPECT_EQ(authURL, side.Origin() + "/authorize?client_id=" + formEscape(state->ClientID) +
                         "&code_challenge=" + challenge + "&code_challenge_method=S256" +
                         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + port[1].str() + "%2Fcallback" +
                         "&resource=" + formEscape(side.MCPURL()) +
                         "&response_type=code&scope=mcp&state=" + st);

  EXPECT_EQ(state->MCPURL, side.MCPURL());
  EXPECT_EQ(state->TokenEndpoint, side.Origin() + "/token");
  EXPECT_EQ(state->RevocationEndpoint, side.Origin() + "/revoke");
  EXPECT_EQ(side.Authorization().CheckAccessToken(state->AccessToken), demo::AccessCheck::kValid);
  EXPECT_TRUE(side.Authorization().RefreshTokenValid(state->RefreshToken));
  demo::RequestCounts counts = side.Authorization().Counts();
  EXPECT_EQ(counts.registrations, 1);
  EXPECT_EQ(counts.authorizations, 1);
  EXPECT_EQ(counts.codeExchanges, 1);
  EXPECT_TRUE(refused(redirect)) << "callback listener left open";
}

// Callbacks that do not match, and requests that are not callbacks, leave
// the wait running; the browser's callback afterwards completes it.
TEST(LoginTest, WaitRunsOnPastCallbacksThatDoNotCount) {
  DemoSide side;
  base::Result<OAuthState> state = side.SignIn([&](const std::string& url, const std::string& r) {
    EXPECT_EQ(Browse(r + "?state=wrong&code=stolen").body, kFailurePage);
    EXPECT_EQ(Browse(r + "?code=stolen").body, kFailurePage);
    EXPECT_EQ(Browse(r + "/?state=" + QueryParam(url, "state") + "&code=x").status, 404);
    EXPECT_EQ(Browse(r + "?state=" + QueryParam(url, "state") + "&code=x", "HEAD").status, 404);
    EXPECT_EQ(Browse(r + "?state=" + QueryParam(url, "state") + "&code=x", "POST").status, 404);
    EXPECT_EQ(Browse(url).body, kSuccessPage);
  });
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  EXPECT_EQ(side.Authorization().Counts().codeExchanges, 1);
}

// A local client that sends callback requests without end and never reads
// the answers: once the server's writes to it stall, it holds nothing open.
class Flood {
 public:
  // Connects to the callback address and writes requests until the server
  // has stopped reading them for a second, or a minute has passed.
  explicit Flood(const std::string& redirect) : socket_(ioc_) {
    std::smatch port;
    if (!std::regex_match(redirect, port, std::regex(R"(http://127\.0\.0\.1:(\d+)/callback)"))) {
      ADD_FAILURE() << redirect;
      return;
    }
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"),
                                      static_cast<unsigned short>(std::stoi(port[1].str())));
    boost::system::error_code ec;
    socket_.connect(ep, ec);
    if (ec) {
      ADD_FAILURE() << "connect to the callback: " << ec.message();
      return;
    }
    socket_.non_blocking(true, ec);
    std::string requests;
    for (int i = 0; i < 1000; ++i) requests += "GET /callback?code=x HTTP/1.1\r\nHost: x\r\n\r\n";
    auto start = std::chrono::steady_clock::now(), lastProgress = start;
    for (auto now = start; now - lastProgress < 1s && now - start < 60s;
         now = std::chrono::steady_clock::now()) {
      std::size_t n = socket_.write_some(boost::asio::buffer(requests), ec);
      if (n > 0) lastProgress = now;
      sent_ += n;
      // That the server has stopped reading is known only by a second passing
      // without progress; in between, the socket is tried again every 10 ms.
      if (ec == boost::asio::error::would_block)
        std::this_thread::sleep_for(10ms);
      else if (ec)
        break;
    }
  }
  std::size_t Sent() const { return sent_; }
  // What the client's side holds: for the test's own clean-up.
  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::size_t sent_ = 0;
};

TEST(LoginTest, ClientThatNeverReadsItsAnswersCannotHoldTheSignInOpen) {
  DemoSide side;
  std::unique_ptr<Flood> flood;
  auto ctx = base::Context::WithCancel(base::Context::Background());
  std::future<base::Result<OAuthState>> signIn = std::async(std::launch::async, [&] {
    auto present = [&](const std::string& url, const std::string& redirect) {
      flood = std::make_unique<Flood>(redirect);
      EXPECT_EQ(Browse(url).body, kSuccessPage);
    };
    // Short, so that the test need not sit out the default limit.
    return Login(ctx, {.MCPURL = side.MCPURL(), .CallbackWriteTimeout = 1s, .Present = present});
  });
  // Bounded so that a sign-in that never ends fails here; closing the flood
  // and cancelling then let it end for the clean-up, also when the browser's
  // visit failed and no callback is coming.
  bool ended = signIn.wait_for(120s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the sign-in did not end";
  if (flood) flood->Close();
  ctx->Cancel();
  base::Result<OAuthState> state = signIn.get();
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  EXPECT_TRUE(side.Authorization().RefreshTokenValid(state->RefreshToken));
  ASSERT_NE(flood, nullptr);
  EXPECT_GT(flood->Sent(), 0u);
}

TEST(LoginTest, OnlyTheFirstMatchingCallbackCounts) {
  struct Case {
    std::string name;
    bool errorFirst;
    std::string want;  // the error, empty for a sign-in
  } cases[] = {
      {"approval first", false, ""},
      {"error first", true, "sign-in failed: access_denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DemoSide side;
    base::Result<OAuthState> state = side.SignIn([&](const std::string& url, const std::string& r) {
      std::string denied = r + "?state=" + QueryParam(url, "state") + "&error=access_denied";
      if (c.errorFirst) {
        EXPECT_EQ(Browse(denied).body, kFailurePage);
      }
      EXPECT_EQ(Browse(url).body, kSuccessPage);  // its own content, whatever came first
      if (!c.errorFirst) {
        EXPECT_EQ(Browse(denied).body, kFailurePage);
      }
    });
    if (c.want.empty()) {
      EXPECT_TRUE(state.has_value()) << state.error().Message();
    } else {
      ASSERT_FALSE(state.has_value());
      EXPECT_EQ(state.error().Message(), c.want);
      EXPECT_EQ(side.Authorization().Counts().codeExchanges, 0);
    }
  }
}

TEST(LoginTest, CallbacksWithoutAUsableCodeFail) {
  struct Case {
    std::string query, want;
  } cases[] = {
      {"error=access_denied&error_description=User+said+no",
       "sign-in failed: access_denied: User said no"},
      {"error=access_denied", "sign-in failed: access_denied"},
      {"code=abc&error=server_error", "sign-in failed: server_error"},
      {"error_description=odd", "sign-in failed: no authorization code returned"},
      {"", "sign-in failed: no authorization code returned"},
      {"code=", "sign-in failed: no authorization code returned"},
      {"code=+%20%09", "sign-in failed: no authorization code returned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    DemoSide side;
    base::Result<OAuthState> state = side.SignIn([&](const std::string& url, const std::string& r) {
      EXPECT_EQ(Browse(r + "?state=" + QueryParam(url, "state") + "&" + c.query).body,
                kFailurePage);
    });
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().Message(), c.want);
    EXPECT_EQ(side.Authorization().Counts().codeExchanges, 0);
  }
}

TEST(LoginTest, TimesOutWithTheCommandToRunAgain) {
  struct Case {
    std::string command, want;
  } cases[] = {
      {"", "sign-in timed out; run login again"},
      {"quorvane-mcp login", "sign-in timed out; run quorvane-mcp login again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    DemoSide side;
    // Without Present nothing is shown and the wait runs to its limit.
    base::Result<OAuthState> state =
        Login(base::Context::Background(),
              {.MCPURL = side.MCPURL(), .Timeout = 300ms, .LoginCommand = c.command});
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().Message(), c.want);
  }
}

// The time limit starts once Present has returned: a Present slower than
// the limit still leaves the whole limit for the wait.
TEST(LoginTest, TimeLimitStartsWhenPresentReturns) {
  DemoSide side;
  base::Clock::time_point presented;
  std::string redirect;
  base::Result<OAuthState> state =
      Login(base::Context::Background(), {.MCPURL = side.MCPURL(),
                                          .Timeout = 300ms,
                                          .Present = [&](const std::string&, const std::string& r) {
                                            redirect = r;
                                            std::this_thread::sleep_for(600ms);
                                            presented = base::Clock::now();
                                          }});
  base::Duration waited = base::Clock::now() - presented;
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(), "sign-in timed out; run login again");
  EXPECT_GE(waited, base::Duration(300ms));
  EXPECT_TRUE(refused(redirect)) << "callback listener left open";
}

// Cancelling the context ends the wait at once with the context's error,
// whether Present cancels or another task does during the wait, well
// before the time limit; nothing is left listening.
TEST(LoginTest, CancellingEndsTheSignIn) {
  for (bool inPresent : {true, false}) {
    SCOPED_TRACE(inPresent ? "cancelled by Present" : "cancelled during the wait");
    DemoSide side;
    base::Context::Ptr ctx = base::Context::WithCancel(base::Context::Background());
    std::string redirect;
    std::thread canceller;
    base::Clock::time_point start = base::Clock::now();
    base::Result<OAuthState> state =
        Login(ctx, {.MCPURL = side.MCPURL(),
                    .Timeout = 60s,
                    .Present = [&](const std::string&, const std::string& r) {
                      redirect = r;
                      if (inPresent) return ctx->Cancel();
                      // Login's wait for the callback is its own, and nothing outside
                      // shows that it has begun. A cancel that came first would be
                      // found at the wait's first look, which ends it alike; the pause
                      // is for the wake-up to be tested, and a Login that took longer
                      // than it from here to its wait would pass this once untested.
                      canceller = std::thread([&] {
                        std::this_thread::sleep_for(100ms);
                        ctx->Cancel();
                      });
                    }});
    base::Duration took = base::Clock::now() - start;
    if (canceller.joinable()) canceller.join();
    // Far below the minute of the time limit, however loaded the machine.
    EXPECT_LT(took, base::Duration(30s));
    ASSERT_FALSE(state.has_value());
    EXPECT_TRUE(base::Is(state.error(), base::ErrCanceled())) << state.error().Message();
    EXPECT_TRUE(refused(redirect)) << "callback listener left open";
    EXPECT_EQ(side.Authorization().Counts().codeExchanges, 0);
  }
}

// A zero or negative limit waits 5 minutes: the caller's half-second
// deadline ends the wait first, with the context's own error.
TEST(LoginTest, ZeroOrNegativeTimeoutWaitsLongerThanTheCallersDeadline) {
  for (base::Duration timeout : {base::Duration::zero(), base::Duration(-1s)}) {
    SCOPED_TRACE(timeout.count());
    DemoSide side;
    base::Context::Ptr ctx = base::Context::WithTimeout(base::Context::Background(), 500ms);
    base::Result<OAuthState> state = Login(ctx, {.MCPURL = side.MCPURL(), .Timeout = timeout});
    ASSERT_FALSE(state.has_value());
    EXPECT_TRUE(base::Is(state.error(), base::ErrDeadlineExceeded())) << state.error().Message();
  }
}

// A pasted callback URL completes the sign-in in place of the browser's
// callback; lines that do not qualify are skipped without a word.
TEST(LoginTest, PastedCallbackCompletesTheSignIn) {
  DemoSide side;
  auto pasted = std::make_shared<testsupport::MemoryPipe>();
  base::Result<OAuthState> state =
      Login(base::Context::Background(),
            {.MCPURL = side.MCPURL(),
             .Present =
                 [&](const std::string& url, const std::string&) {
                   pasted->Write("I approved it\n?state=wrong&code=x\nhttp://127.0.0.1/callback\n");
                   pasted->Write("  " + approvalRedirect(url) + "  \r\n");
                 },
             .ManualInput = pasted});
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  EXPECT_EQ(side.Authorization().Counts().codeExchanges, 1);
  pasted->Close();
}

TEST(LoginTest, PastedCallbackWithAnErrorEndsTheWait) {
  DemoSide side;
  auto pasted = std::make_shared<testsupport::MemoryPipe>();
  base::Result<OAuthState> state =
      Login(base::Context::Background(),
            {.MCPURL = side.MCPURL(),
             .Present =
                 [&](const std::string& url, const std::string&) {
                   pasted->Write("?state=wrong&error=x\n?state=" + QueryParam(url, "state") +
                                 "&error=access_denied&error_description=no\n");
                 },
             .ManualInput = pasted});
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(), "sign-in failed: access_denied: no");
  pasted->Close();
}

// A pasted line over the limit ends the reader, without a word; the lines
// after it are never read, and the browser's callback still completes.
TEST(LoginTest, OverlongPastedLineEndsTheReaderButNotTheSignIn) {
  DemoSide side;
  auto pasted = std::make_shared<testsupport::MemoryPipe>();
  std::weak_ptr<testsupport::MemoryPipe> watch = pasted;
  LoginConfig config{.MCPURL = side.MCPURL(),
                     .Present =
                         [&](const std::string& url, const std::string&) {
                           auto pipe = watch.lock();
                           pipe->Write(std::string(70000, 'x') + "\n?state=" +
                                       QueryParam(url, "state") + "&error=access_denied\n");
                           pipe.reset();
                           // Login's settings and the reader hold the stream; the reader lets
                           // go when it ends.
                           EXPECT_TRUE(Eventually([&] { return watch.use_count() == 1; }, 10s))
                               << "reader still running";
                           EXPECT_EQ(Browse(url).body, kSuccessPage);
                         },
                     .ManualInput = std::move(pasted)};
  base::Result<OAuthState> state = Login(base::Context::Background(), std::move(config));
  EXPECT_TRUE(state.has_value()) << state.error().Message();
}

// The reader is not stopped when the sign-in ends: it keeps its stream and
// its share of the sign-in until the stream yields a matching line, and
// its late delivery is harmless.
TEST(LoginTest, ManualInputReaderOutlivesTheSignIn) {
  DemoSide side;
  auto pasted = std::make_shared<testsupport::MemoryPipe>();
  std::weak_ptr<testsupport::MemoryPipe> watch = pasted;
  std::string st;
  base::Result<OAuthState> state =
      Login(base::Context::Background(), {.MCPURL = side.MCPURL(),
                                          .Present =
                                              [&](const std::string& url, const std::string&) {
                                                st = QueryParam(url, "state");
                                                EXPECT_EQ(Browse(url).body, kSuccessPage);
                                              },
                                          .ManualInput = pasted});
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  pasted.reset();
  ASSERT_FALSE(watch.expired()) << "reader stopped with the sign-in";
  watch.lock()->Write("?state=" + st + "&code=late\n");
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }, 10s))
      << "reader still running after its matching line";
  EXPECT_EQ(side.Authorization().Counts().codeExchanges, 1);
}

}  // namespace
}  // namespace mcpclient
