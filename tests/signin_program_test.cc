// Tests for the whole program on a saved sign-in: several bridges sharing one credentials file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "demo/endpoint.h"
#include "mcpclient/files.h"
#include "mcpclient/token_source.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/token_server.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using mcpclient::kFreshnessMargin;
using mcpclient::OAuthState;
using testsupport::ChildProcess;

const std::string kExe = QUORVANE_MCP_EXE;
constexpr char kExpired[] = "Quorvane sign-in expired; run quorvane-mcp login again";

// The lifetime of a token that the bridges hand out from memory for `fresh`
// after it was issued, and then refresh.
constexpr std::chrono::seconds freshFor(std::chrono::seconds fresh) {
  return kFreshnessMargin + fresh;
}

// Waits until a token that was `fresh` for the bridges no longer is. In
// real time: the bridges read the wall clock.
void outlive(std::chrono::seconds fresh) { std::this_thread::sleep_for(fresh + 100ms); }

// The demo endpoint with its authorization side, on a server clock that a
// test can move ahead so that tokens it issued earlier stop being accepted.
class SignedInEndpoint {
 public:
  explicit SignedInEndpoint(std::chrono::seconds accessLifetime = 3600s)
      : endpoint(options(accessLifetime, ahead_)) {
    base::Result<int> port = endpoint.Bind(0);
    EXPECT_TRUE(port.has_value()) << port.error().Message();
    endpoint.Start();
  }

  std::string MCPURL() const { return endpoint.MCPURL(); }

  // A complete sign-in for this endpoint, as a finished login would leave
  // it, whose access token the bridge takes to expire `left` from now.
  OAuthState SignIn(std::chrono::nanoseconds left) {
    demo::IssuedTokens t = endpoint.Authorization().Issue();
    return {MCPURL(),      t.clientID,     endpoint.Origin() + "/token",  "",
            t.accessToken, t.refreshToken, base::Instant::Now().Add(left)};
  }

  // Moves the server's clock `d` ahead: tokens issued before then expire.
  void Advance(std::chrono::seconds d) { *ahead_ += d.count(); }

  int Refreshes() { return endpoint.Authorization().Counts().refreshes; }
  bool Accepts(const std::string& accessToken) {
    return endpoint.Authorization().CheckAccessToken(accessToken) == demo::AccessCheck::kValid;
  }
  bool CanSpend(const std::string& refreshToken) {
    return endpoint.Authorization().RefreshTokenValid(refreshToken);
  }

 private:
  static demo::EndpointOptions options(std::chrono::seconds lifetime,
                                       const std::shared_ptr<std::atomic<long>>& ahead) {
    demo::EndpointOptions o;
    o.tokens.accessTokenLifetime = lifetime;
    o.tokens.now = [ahead] { return demo::WallClock::now() + std::chrono::seconds(ahead->load()); };
    o.idleTimeout = 1s;
    return o;
  }

  std::shared_ptr<std::atomic<long>> ahead_ = std::make_shared<std::atomic<long>>(0);

 public:
  demo::Endpoint endpoint;
};

class SignInProgramTest : public ::testing::Test {
 protected:
  std::string credentials() const { return home.Credentials(); }

  // A new demo endpoint whose access tokens live `lifetime`.
  void useLifetime(std::chrono::seconds lifetime) {
    server = std::make_unique<SignedInEndpoint>(lifetime);
  }

  void save(const OAuthState& s) {
    refreshTokens.push_back(s.RefreshToken);
    base::Result<void> r = mcpclient::WritePrivateJSON(credentials(), s);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }

  OAuthState saved() {
    OAuthState s;
    base::Result<void> r = mcpclient::ReadPrivateJSON(credentials(), &s);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    refreshTokens.push_back(s.RefreshToken);
    return s;
  }

  testsupport::Environment env(const std::string& url) const {
    return home.Env({{"QUORVANE_MCP_URL", url}});
  }

  std::unique_ptr<ChildProcess> startBridge(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{kExe};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = ChildProcess::Start(argv, testsupport::ChildEnvironment(env(server->MCPURL())),
                                     /*pipeErrors=*/true);
    EXPECT_TRUE(child.has_value()) << child.error().Message();
    return child.has_value() ? std::move(*child) : nullptr;
  }

  static std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
  }

  // The endpoint's answer to ping `id`: it took the bearer token.
  static std::string answered(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})";
  }

  static std::string errorLine(int id, std::string_view message) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"error":{"code":-32001,"message":")" + std::string(message) + R"("}})";
  }

  // Sends ping `id` and returns the reply line.
  std::string ask(ChildProcess& bridge, int id) {
    base::Result<void> w = bridge.Write(ping(id) + "\n", 10s);
    if (!w.has_value()) return "write: " + w.error().Message();
    base::Result<std::string> reply = bridge.ReadLine(60s);
    std::string line = reply.has_value() ? *reply : "read: " + reply.error().Message();
    shown += line;
    return line;
  }

  // Ends the bridge's input, checks that it ended well, and that no refresh
  // token ever showed on its outputs.
  void finish(ChildProcess& bridge) {
    base::Result<testsupport::ChildOutput> rest = bridge.Communicate("", 30s);
    ASSERT_TRUE(rest.has_value()) << rest.error().Message();
    EXPECT_EQ(testsupport::ExitStatus(bridge, 30s), 0);
    EXPECT_EQ(rest->err, "");
    shown += rest->out + rest->err;
  }

  void TearDown() override {
    for (const std::string& rt : refreshTokens) {
      if (rt.empty()) continue;
      EXPECT_EQ(shown.find(rt), std::string::npos) << "a refresh token was shown";
    }
  }

  // The names in the credentials directory: nothing but the file may stay.
  std::vector<std::string> leftInConfig() const {
    base::Result<std::vector<std::string>> names = platform::ReadDirNames(home.FilesDir());
    EXPECT_TRUE(names.has_value()) << names.error().Message();
    return names.has_value() ? *names : std::vector<std::string>{};
  }

  testsupport::ProgramHome home;
  std::unique_ptr<SignedInEndpoint> server = std::make_unique<SignedInEndpoint>();
  std::vector<std::string> refreshTokens;  // every one the test saw
  std::string shown;                       // everything the bridges wrote
};

TEST_F(SignInProgramTest, SavedSignInThatCannotBeLoadedStopsTheBridge) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
  } cases[] = {
      {"no file", std::nullopt},
      {"empty", ""},
      {"not the record", R"({"mcp_url":7})"},
      {"no refresh token", R"({"mcp_url":"u","client_id":"c","token_endpoint":"t"})"},
  };
  std::filesystem::create_directories(home.FilesDir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(credentials());
    if (c.content) testsupport::WriteTestFile(credentials(), *c.content);
    testsupport::ProgramResult r =
        testsupport::RunProgram(kExe, {}, env(server->MCPURL()), ping(1) + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Sign in first with: quorvane-mcp login\n");
    // An API key makes the saved sign-in irrelevant.
    testsupport::Environment withKey = env("http://127.0.0.1:1/mcp");
    withKey["QUORVANE_API_KEY"] = "k";
    EXPECT_EQ(testsupport::RunProgram(kExe, {}, withKey).status, 0);
  }
}

// Bridges started on one saved sign-in whose token is about to expire each
// get a message at the same moment: one of them refreshes under the lock
// file, the others find its result in the file.
TEST_F(SignInProgramTest, SeveralBridgesSpendTheRefreshTokenOnce) {
  constexpr auto kFresh = 3s;  // for four bridges to load it and ask
  OAuthState first = server->SignIn(freshFor(kFresh));
  save(first);
  std::vector<std::unique_ptr<ChildProcess>> bridges;
  for (int i = 0; i < 4; ++i) bridges.push_back(startBridge());
  for (auto& b : bridges) ASSERT_NE(b, nullptr);
  // Each has loaded the sign-in and uses its still fresh token.
  for (auto& b : bridges) EXPECT_EQ(ask(*b, 1), answered(1));
  ASSERT_EQ(server->Refreshes(), 0);
  server->Advance(3601s);  // the first token is no longer accepted
  outlive(kFresh);         // and the bridges see it within the margin

  for (auto& b : bridges) ASSERT_TRUE(b->Write(ping(2) + "\n", 10s).has_value());
  for (auto& b : bridges) {
    std::string reply = testsupport::NextLine(*b, 60s);
    shown += reply;
    EXPECT_EQ(reply, answered(2));
  }
  EXPECT_EQ(server->Refreshes(), 1);
  OAuthState now = saved();
  EXPECT_NE(now.AccessToken, first.AccessToken);
  EXPECT_TRUE(server->Accepts(now.AccessToken));
  EXPECT_TRUE(server->CanSpend(now.RefreshToken));
  for (auto& b : bridges) finish(*b);
  EXPECT_EQ(leftInConfig(), std::vector<std::string>{"credentials.json"});
}

TEST_F(SignInProgramTest, TakesTheTokenAnotherBridgeRefreshedAndSpendsTheNewestRefreshToken) {
  constexpr auto kFresh = 3s;  // the tokens are fresh this long after each refresh
  useLifetime(freshFor(kFresh));
  save(server->SignIn(freshFor(kFresh)));
  auto a = startBridge(), b = startBridge();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ask(*a, 1), answered(1));
  EXPECT_EQ(ask(*b, 1), answered(1));
  server->Advance(freshFor(kFresh) + 1s);
  outlive(kFresh);

  EXPECT_EQ(ask(*a, 2), answered(2));  // refreshes
  EXPECT_EQ(ask(*b, 2), answered(2));  // takes it from the file
  EXPECT_EQ(server->Refreshes(), 1);

  server->Advance(freshFor(kFresh) + 1s);
  outlive(kFresh);                     // the new token is within the margin
  EXPECT_EQ(ask(*b, 3), answered(3));  // spends the refresh token a saved, not the first one
  EXPECT_EQ(ask(*a, 3), answered(3));
  EXPECT_EQ(server->Refreshes(), 2);
  EXPECT_TRUE(server->CanSpend(saved().RefreshToken));
  finish(*a);
  finish(*b);
}

TEST_F(SignInProgramTest, RefusedRefreshFailsEveryMessageUntilTheFileChanges) {
  OAuthState unknown = server->SignIn(-1h);
  unknown.RefreshToken = "not-issued";
  save(unknown);
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(ask(*bridge, 1), errorLine(1, kExpired));
  EXPECT_EQ(ask(*bridge, 2), errorLine(2, kExpired));
  EXPECT_EQ(server->Refreshes(), 2);

  save(server->SignIn(-1h));  // signed in again
  EXPECT_EQ(ask(*bridge, 3), answered(3));
  finish(*bridge);
}

TEST_F(SignInProgramTest, ServerFailureIsTheRefreshError) {
  testsupport::TokenServer failing("none");
  failing.AnswerWith(503, "");
  OAuthState original = server->SignIn(-1h);
  original.TokenEndpoint = failing.Url();
  save(original);
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(ask(*bridge, 1),
            errorLine(1,
                      "refresh Quorvane sign-in: exchange Quorvane authorization: server "
                      "returned HTTP 503"));
  finish(*bridge);
  EXPECT_EQ(saved(), original) << "nothing saved";
}

// A save that fails keeps the new tokens in memory; when they near their
// end, the stale file (still holding the spent refresh token) is not
// adopted, and the save is tried again.
TEST_F(SignInProgramTest, FailedSaveKeepsTheNewTokenAndIsTriedAgain) {
  constexpr auto kFresh = 2s;
  useLifetime(freshFor(kFresh));
  OAuthState original = server->SignIn(freshFor(kFresh));
  save(original);
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(ask(*bridge, 0), answered(0));  // loaded
  // A directory in the file's place cannot be renamed over.
  std::filesystem::remove(credentials());
  std::filesystem::create_directories(credentials() + "/held");
  server->Advance(freshFor(kFresh) + 1s);
  outlive(kFresh);

  std::string reply = ask(*bridge, 1);
  EXPECT_EQ(reply.rfind(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":")"
                        "save refreshed Quorvane sign-in: rename ",
                        0),
            0u)
      << reply;
  EXPECT_EQ(ask(*bridge, 2), answered(2));  // the new token, from memory
  EXPECT_EQ(server->Refreshes(), 1);

  // The file comes back as it was, with the refresh token already spent.
  std::filesystem::remove_all(credentials());
  save(original);
  server->Advance(freshFor(kFresh) + 1s);
  outlive(kFresh);
  EXPECT_EQ(ask(*bridge, 3), answered(3));
  EXPECT_EQ(server->Refreshes(), 2);
  EXPECT_TRUE(server->CanSpend(saved().RefreshToken));
  finish(*bridge);
}

// A bridge killed while it holds the lock file leaves the file behind. Once
// it is older than the lock's stale age (its age is set back here rather
// than waited for), the next bridge breaks it and refreshes.
TEST_F(SignInProgramTest, LockOfAKilledBridgeIsBrokenOnceStale) {
  std::atomic<int> requests = 0;
  testsupport::RawServer tokenEndpoint([&](testsupport::RawConnection& c) {
    c.ReadRequest();
    if (requests++ == 0) {
      c.WaitForStop(60s);  // the first bridge dies waiting for this answer
      return;
    }
    demo::IssuedTokens t = server->endpoint.Authorization().Issue();
    std::string body = R"({"access_token":")" + t.accessToken + R"(","refresh_token":")" +
                       t.refreshToken + R"(","token_type":"Bearer","expires_in":3600})";
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  OAuthState expired = server->SignIn(-1h);
  expired.TokenEndpoint = tokenEndpoint.Url("/token");
  save(expired);
  const std::string lock = credentials() + ".lock";

  auto victim = startBridge();
  ASSERT_NE(victim, nullptr);
  ASSERT_TRUE(victim->Write(ping(1) + "\n", 10s).has_value());
  testsupport::Eventually([&] { return requests > 0; }, 20s);
  ASSERT_EQ(requests, 1) << "the first bridge never asked for a refresh";
  victim.reset();  // killed while refreshing under the lock
  ASSERT_TRUE(std::filesystem::exists(lock));

  ASSERT_TRUE(platform::SetModTime(lock, base::Instant::Now().Add(-(mcpclient::kLockStaleAge + 1s)))
                  .has_value());
  auto next = startBridge();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(ask(*next, 2), answered(2));
  EXPECT_EQ(requests, 2);
  OAuthState now = saved();
  EXPECT_TRUE(server->Accepts(now.AccessToken));
  EXPECT_FALSE(std::filesystem::exists(lock));
  finish(*next);
}

// The file is replaced under a running bridge by one it cannot use: the
// bridge goes on with the sign-in it holds, and its refresh saves a whole
// file over the unusable one.
TEST_F(SignInProgramTest, UnusableFileUnderARunningBridgeIsIgnoredAndSavedOver) {
  for (const char* content : {"{\"mcp_url\":", "{}"}) {
    SCOPED_TRACE(content);
    save(server->SignIn(freshFor(2s)));
    auto bridge = startBridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(ask(*bridge, 1), answered(1));  // loaded
    testsupport::WriteTestFile(credentials(), content);
    const int refreshes = server->Refreshes();
    server->Advance(3601s);
    outlive(2s);  // within the margin

    EXPECT_EQ(ask(*bridge, 2), answered(2));
    EXPECT_EQ(server->Refreshes(), refreshes + 1);
    OAuthState now = saved();
    EXPECT_EQ(now.MCPURL, server->MCPURL());
    EXPECT_TRUE(server->Accepts(now.AccessToken));
    EXPECT_TRUE(server->CanSpend(now.RefreshToken));
    finish(*bridge);
  }
}

// The user signs in for another endpoint while a bridge runs: the bridge
// goes on refreshing its own sign-in in memory and leaves the new one alone.
TEST_F(SignInProgramTest, RefreshDoesNotOverwriteASignInForAnotherEndpoint) {
  save(server->SignIn(freshFor(2s)));
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(ask(*bridge, 1), answered(1));  // loaded
  OAuthState elsewhere = server->SignIn(1h);
  elsewhere.MCPURL = "https://other.quorvane.example/mcp";
  save(elsewhere);
  server->Advance(3601s);
  outlive(2s);

  EXPECT_EQ(ask(*bridge, 2), answered(2));
  EXPECT_EQ(ask(*bridge, 3), answered(3));
  EXPECT_EQ(server->Refreshes(), 1);
  EXPECT_EQ(saved(), elsewhere);
  finish(*bridge);
}

TEST_F(SignInProgramTest, EndpointMatchesAfterTrimmingSpacesAndTrailingSlashesOnly) {
  std::string url = server->MCPURL();
  struct Case {
    std::string url;
    bool matches;
  } cases[] = {
      {url, true},
      {" " + url + "// ", true},
      {url + "/", true},
      {url + "/x", false},
      {url.substr(0, url.size() - 4), false},  // without the path
      {url + "?a=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    save(server->SignIn(-1h));  // every message needs a refresh
    int refreshes = server->Refreshes();
    auto bridge = startBridge({"-url", c.url});
    ASSERT_NE(bridge, nullptr);
    std::string reply = ask(*bridge, 1);
    if (c.matches) {
      EXPECT_EQ(server->Refreshes(), refreshes + 1);
      EXPECT_EQ(reply.find("different MCP endpoint"), std::string::npos) << reply;
    } else {
      EXPECT_EQ(server->Refreshes(), refreshes);
      EXPECT_EQ(reply, errorLine(1,
                                 "saved Quorvane sign-in belongs to a different MCP endpoint; "
                                 "run quorvane-mcp login again for that endpoint"));
    }
    finish(*bridge);
  }
}

}  // namespace
