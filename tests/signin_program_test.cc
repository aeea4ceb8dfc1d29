// Whole-program tests of the bridge on a saved sign-in: several processes sharing one credentials file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "mcpclient/files.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/token_server.h"

namespace {

using namespace std::chrono_literals;
using mcpclient::OAuthState;
using testsupport::ChildProcess;
using testsupport::Reply;
using testsupport::SeenRequest;
using testsupport::TempDir;

const std::string kExe = QUORVANE_MCP_EXE;
constexpr char kExpired[] = "Quorvane sign-in expired; run quorvane-mcp login again";

// An MCP endpoint that accepts the first access token "at-0" and every one
// its token server has issued, and echoes the bearer token it was sent.
class SignedInEndpoint {
 public:
  SignedInEndpoint() : tokens("rt-0"), mcp({.keepAlive = true}) {
    mcp.Handle("POST", "/mcp/*", [this](const SeenRequest& req, Reply& res) {
      std::string bearer = req.Header("Authorization");
      std::string token = bearer.rfind("Bearer ", 0) == 0 ? bearer.substr(7) : "";
      if (token != "at-0" && !tokens.Issued(token)) {
        res.status = 401;
        res.SetContent(R"({"error":"invalid_token"})", "application/json");
        return;
      }
      res.SetContent(R"({"jsonrpc":"2.0","result":{"token":")" + token + R"("},"echo":)" +
                         req.body + "}",
                     "application/json");
    });
    mcp.Start();
  }

  std::string MCPURL() const { return mcp.Url("/mcp"); }

  // A complete sign-in for this endpoint with the token "at-0", which
  // expires `left` from now, and the refresh token "rt-0".
  OAuthState SignIn(std::chrono::nanoseconds left) const {
    return {MCPURL(), "client-1", tokens.Url(), "", "at-0", "rt-0", base::Instant::Now().Add(left)};
  }

  testsupport::TokenServer tokens;
  testsupport::LoopbackServer mcp;
};

class SignInProgramTest : public ::testing::Test {
 protected:
  std::string credentials() const { return config / "quorvane-mcp/credentials.json"; }

  void save(const OAuthState& s) const {
    base::Result<void> r = mcpclient::WritePrivateJSON(credentials(), s);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }

  OAuthState saved() const {
    OAuthState s;
    base::Result<void> r = mcpclient::ReadPrivateJSON(credentials(), &s);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return s;
  }

  std::map<std::string, std::string> env(const std::string& url) const {
    std::map<std::string, std::string> e{
        {"HOME", home.Path()}, {"XDG_CONFIG_HOME", config.Path()}, {"QUORVANE_MCP_URL", url}};
    if (const char* path = std::getenv("PATH")) e["PATH"] = path;
    return e;
  }

  std::unique_ptr<ChildProcess> startBridge(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{kExe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (const auto& [k, v] : env(endpoint.MCPURL())) envp.push_back(k + "=" + v);
    auto child = ChildProcess::Start(argv, envp, /*pipeErrors=*/true);
    EXPECT_TRUE(child.has_value()) << child.error().Message();
    return child.has_value() ? std::move(*child) : nullptr;
  }

  // Sends one request with `id` and returns the reply line.
  static std::string ask(ChildProcess& bridge, int id) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
    base::Result<void> w = bridge.Write(line + "\n", 10s);
    if (!w.has_value()) return "write: " + w.error().Message();
    base::Result<std::string> reply = bridge.ReadLine(60s);
    return reply.has_value() ? *reply : "read: " + reply.error().Message();
  }

  static std::string answeredWith(std::string_view token) {
    return R"("result":{"token":")" + std::string(token) + R"("})";
  }

  static std::string errorLine(int id, std::string_view message) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":-32001,"message":")" +
           std::string(message) + R"("}})";
  }

  // Ends the bridge's input and checks that it ended well and that no
  // refresh token ever showed on its outputs.
  static void finish(ChildProcess& bridge, const std::string& seen = "") {
    base::Result<testsupport::ChildOutput> rest = bridge.Communicate("", 30s);
    ASSERT_TRUE(rest.has_value()) << rest.error().Message();
    base::Result<testsupport::ExitUsage> exit = bridge.Wait(30s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0);
    EXPECT_EQ(rest->err, "");
    for (const std::string& text : {rest->out, rest->err, seen}) {
      EXPECT_EQ(text.find("rt-"), std::string::npos) << "a refresh token was shown: " << text;
    }
  }

  // The names in the credentials directory: nothing but the file may stay.
  std::vector<std::string> leftInConfig() const {
    return *platform::ReadDirNames(config / "quorvane-mcp");
  }

  TempDir home, config;
  SignedInEndpoint endpoint;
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
  std::filesystem::create_directories(config / "quorvane-mcp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(credentials());
    if (c.content) testsupport::WriteTestFile(credentials(), *c.content);
    testsupport::ProgramResult r =
        testsupport::RunProgram(kExe, {}, env(endpoint.MCPURL()), "{\"id\":1}\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Sign in first with: quorvane-mcp login\n");
    // An API key makes the saved sign-in irrelevant.
    std::map<std::string, std::string> withKey = env("http://127.0.0.1:1/mcp");
    withKey["QUORVANE_API_KEY"] = "k";
    EXPECT_EQ(testsupport::RunProgram(kExe, {}, withKey).status, 0);
  }
}

// Bridges started on one saved sign-in whose token is about to expire each
// get a message at the same moment: one of them refreshes under the lock
// file, the others find its result in the file.
TEST_F(SignInProgramTest, SeveralBridgesSpendTheRefreshTokenOnce) {
  save(endpoint.SignIn(63s));
  std::vector<std::unique_ptr<ChildProcess>> bridges;
  for (int i = 0; i < 4; ++i) bridges.push_back(startBridge());
  for (auto& b : bridges) ASSERT_NE(b, nullptr);
  // Each has loaded the sign-in and uses its still fresh token.
  for (auto& b : bridges) EXPECT_NE(ask(*b, 1).find(answeredWith("at-0")), std::string::npos);
  ASSERT_EQ(endpoint.tokens.Requests(), 0);
  std::this_thread::sleep_for(3100ms);  // now less than 60 s are left

  std::string line = R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n";
  for (auto& b : bridges) ASSERT_TRUE(b->Write(line, 10s).has_value());
  std::string seen;
  for (auto& b : bridges) {
    base::Result<std::string> reply = b->ReadLine(60s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->find(answeredWith("at-1")), std::string::npos) << *reply;
    seen += *reply;
  }
  EXPECT_EQ(endpoint.tokens.Spent(), std::vector<std::string>{"rt-0"});
  OAuthState onDisk = saved();
  EXPECT_EQ(onDisk.AccessToken, "at-1");
  EXPECT_EQ(onDisk.RefreshToken, "rt-1");
  for (auto& b : bridges) finish(*b, seen);
  EXPECT_EQ(leftInConfig(), std::vector<std::string>{"credentials.json"});
}

TEST_F(SignInProgramTest, TakesTheTokenAnotherBridgeRefreshedAndSpendsTheNewestRefreshToken) {
  endpoint.tokens.SetLifetime(63);  // fresh for three seconds after each refresh
  save(endpoint.SignIn(63s));
  auto a = startBridge(), b = startBridge();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(ask(*a, 1).find(answeredWith("at-0")), std::string::npos);
  EXPECT_NE(ask(*b, 1).find(answeredWith("at-0")), std::string::npos);
  std::this_thread::sleep_for(3100ms);

  EXPECT_NE(ask(*a, 2).find(answeredWith("at-1")), std::string::npos);  // refreshes
  EXPECT_NE(ask(*b, 2).find(answeredWith("at-1")), std::string::npos);  // from the file
  EXPECT_EQ(endpoint.tokens.Requests(), 1);

  std::this_thread::sleep_for(3100ms);  // at-1 is now within its last minute
  EXPECT_NE(ask(*b, 3).find(answeredWith("at-2")), std::string::npos);
  EXPECT_NE(ask(*a, 3).find(answeredWith("at-2")), std::string::npos);
  EXPECT_EQ(endpoint.tokens.Spent(), (std::vector<std::string>{"rt-0", "rt-1"}));
  EXPECT_EQ(saved().RefreshToken, "rt-2");
  finish(*a);
  finish(*b);
}

TEST_F(SignInProgramTest, RefusedRefreshFailsEveryMessageUntilTheFileChanges) {
  endpoint.tokens.Accept("rt-unknown");
  save(endpoint.SignIn(-1h));
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(ask(*bridge, 1), errorLine(1, kExpired));
  EXPECT_EQ(ask(*bridge, 2), errorLine(2, kExpired));
  EXPECT_EQ(endpoint.tokens.Requests(), 2);

  // Signing in again (here: a new refresh token in the file) brings it back.
  endpoint.tokens.Accept("rt-again");
  OAuthState again = endpoint.SignIn(-1h);
  again.RefreshToken = "rt-again";
  save(again);
  EXPECT_NE(ask(*bridge, 3).find(answeredWith("at-1")), std::string::npos);
  finish(*bridge);
}

TEST_F(SignInProgramTest, ServerFailureIsTheRefreshError) {
  endpoint.tokens.AnswerWith(503, "");
  OAuthState original = endpoint.SignIn(-1h);
  save(original);
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(ask(*bridge, 1),
            errorLine(1, "refresh Quorvane sign-in: exchange Quorvane authorization: server "
                         "returned HTTP 503"));
  finish(*bridge);
  EXPECT_EQ(saved(), original) << "nothing saved";
}

// A save that fails keeps the new tokens in memory; when they near their
// end, the stale file (still holding the spent refresh token) is not
// adopted, and the save is tried again.
TEST_F(SignInProgramTest, FailedSaveKeepsTheNewTokenAndIsTriedAgain) {
  endpoint.tokens.SetLifetime(62);  // fresh for two seconds
  OAuthState original = endpoint.SignIn(62s);
  save(original);
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_NE(ask(*bridge, 0).find(answeredWith("at-0")), std::string::npos);  // loaded
  // A directory in the file's place cannot be renamed over.
  std::filesystem::remove(credentials());
  std::filesystem::create_directories(credentials() + "/held");
  std::this_thread::sleep_for(2100ms);

  std::string reply = ask(*bridge, 1);
  EXPECT_EQ(reply.rfind(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":")"
                        "save refreshed Quorvane sign-in: rename ",
                        0),
            0u)
      << reply;
  EXPECT_NE(ask(*bridge, 2).find(answeredWith("at-1")), std::string::npos);
  EXPECT_EQ(endpoint.tokens.Requests(), 1);

  // The file comes back as it was, with the refresh token already spent.
  std::filesystem::remove_all(credentials());
  save(original);
  std::this_thread::sleep_for(2500ms);
  EXPECT_NE(ask(*bridge, 3).find(answeredWith("at-2")), std::string::npos);
  EXPECT_EQ(endpoint.tokens.Spent(), (std::vector<std::string>{"rt-0", "rt-1"}));
  EXPECT_EQ(saved().RefreshToken, "rt-2");
  finish(*bridge);
}

// The user signs in for another endpoint while a bridge runs: the bridge
// goes on refreshing its own sign-in in memory and leaves the new one alone.
TEST_F(SignInProgramTest, RefreshDoesNotOverwriteASignInForAnotherEndpoint) {
  endpoint.tokens.SetLifetime(3600);
  save(endpoint.SignIn(62s));
  auto bridge = startBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_NE(ask(*bridge, 1).find(answeredWith("at-0")), std::string::npos);  // loaded
  OAuthState elsewhere = endpoint.SignIn(1h);
  elsewhere.MCPURL = "https://other.quorvane.example/mcp";
  elsewhere.AccessToken = "at-elsewhere";
  elsewhere.RefreshToken = "rt-elsewhere";
  save(elsewhere);
  std::this_thread::sleep_for(2100ms);

  EXPECT_NE(ask(*bridge, 2).find(answeredWith("at-1")), std::string::npos);
  EXPECT_NE(ask(*bridge, 3).find(answeredWith("at-1")), std::string::npos);
  EXPECT_EQ(endpoint.tokens.Spent(), std::vector<std::string>{"rt-0"});
  EXPECT_EQ(saved(), elsewhere);
  finish(*bridge);
}

TEST_F(SignInProgramTest, EndpointMatchesAfterTrimmingSpacesAndTrailingSlashesOnly) {
  save(endpoint.SignIn(-1h));
  std::string url = endpoint.MCPURL();
  struct Case {
    std::string url;
    bool matches;
  } cases[] = {
      {" " + url + "// ", true},
      {url + "/", true},
      {url + "/x", false},
      {url.substr(0, url.size() - 4), false},  // without the path
      {url + "?a=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto bridge = startBridge({"-url", c.url});
    ASSERT_NE(bridge, nullptr);
    std::string reply = ask(*bridge, 1);
    if (c.matches) {
      EXPECT_NE(reply.find(R"("result":{"token":"at-)"), std::string::npos) << reply;
    } else {
      EXPECT_EQ(reply, errorLine(1, "saved Quorvane sign-in belongs to a different MCP endpoint; "
                                    "run quorvane-mcp login again for that endpoint"));
    }
    finish(*bridge);
  }
}

}  // namespace
