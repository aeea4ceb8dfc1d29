// Tests for the whole program: signing in through the browser against the demo endpoint, and after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "demo/endpoint.h"
#include "mcpclient/files.h"
#include "platform/files.h"
#include "platform/process_env.h"
#include "tests/support/browser_opener.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"
#include "tests/support/system.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Environment;
using testsupport::NextLine;
using testsupport::ProgramResult;
using testsupport::RunProgram;

const std::string kExe = QUORVANE_MCP_EXE;
const std::string kBrowser = FAKE_BROWSER_EXE;
const std::string kPrompt = "Open this URL in your browser to connect Quorvane:";
const std::string kConnected =
    "Quorvane MCP is connected. Add the downloaded quorvane-mcp executable to your MCP client "
    "configuration.";
const std::string kSuccessPage =
    "200 <!doctype html><title>Quorvane connected</title><p>Quorvane is connected. You can close "
    "this tab.</p>";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

class LoginProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product's client keeps connections open; a short idle limit lets
    // the endpoint stop at once.
    demo::EndpointOptions options;
    options.idleTimeout = 1s;
    endpoint_ = std::make_unique<demo::Endpoint>(options);
    ASSERT_TRUE(endpoint_->Bind(0).has_value());
    endpoint_->Start();
    if (std::optional<std::string> why = testsupport::StandInOpenerUnavailable()) {
      GTEST_SKIP() << *why;
    }
    base::Result<void> opener = testsupport::InstallStandInOpener(home_, kBrowser);
    ASSERT_TRUE(opener.has_value()) << opener.error().Message();
  }

  Environment env() const { return home_.Env({{"FAKE_BROWSER_LOG", home_ / "browser.log"}}); }

  std::string credentials() const { return home_.Credentials(); }

  mcpclient::OAuthState saved() const {
    mcpclient::OAuthState s;
    base::Result<void> r = mcpclient::ReadPrivateJSON(credentials(), &s);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return s;
  }

  // The browser runs on its own; its log is whole once it has two lines.
  std::vector<std::string> browserLog() const {
    std::vector<std::string> l;
    bool whole = testsupport::Eventually(
        [&] {
          l = lines(readFile(home_ / "browser.log"));
          return l.size() >= 2;
        },
        10s);
    return whole ? l : std::vector<std::string>{};
  }

  testsupport::ProgramHome home_;
  std::unique_ptr<demo::Endpoint> endpoint_;
};

TEST_F(LoginProgramTest, SignInBridgeStatusAndLogoutAsAUserRunsThem) {
  ProgramResult login = RunProgram(kExe, {"login", "-url", endpoint_->MCPURL() + "/"}, env());
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "");
  std::vector<std::string> err = lines(login.err);
  ASSERT_EQ(err.size(), 3u) << login.err;
  EXPECT_EQ(err[0], kPrompt);
  EXPECT_EQ(err[1].rfind(endpoint_->Origin() + "/authorize?client_id=", 0), 0u) << err[1];
  EXPECT_EQ(err[2], kConnected);
  std::vector<std::string> browser = browserLog();
  ASSERT_EQ(browser.size(), 2u);
  EXPECT_EQ(browser[0], err[1]);
  EXPECT_EQ(browser[1], kSuccessPage);

  base::Result<platform::FileInfo> info = platform::Stat(credentials());
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  // Windows has no permission bits: the per-user AppData folder keeps the file private.
  if (!testsupport::OnWindows()) {
    EXPECT_EQ(info->perm, 0600u);
  }
  mcpclient::OAuthState s = saved();
  EXPECT_TRUE(s.Complete());
  EXPECT_EQ(s.MCPURL, endpoint_->MCPURL());
  EXPECT_EQ(s.RevocationEndpoint, endpoint_->Origin() + "/revoke");
  EXPECT_TRUE(endpoint_->Authorization().RefreshTokenValid(s.RefreshToken));

  // The bridge runs on the saved sign-in.
  Environment bridgeEnv = env();
  bridgeEnv["QUORVANE_MCP_URL"] = endpoint_->MCPURL();
  ProgramResult bridge =
      RunProgram(kExe, {}, bridgeEnv, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(bridge.status, 0) << bridge.err;
  EXPECT_EQ(bridge.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");

  ProgramResult status = RunProgram(kExe, {"status"}, env());
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out.rfind("Signed in to " + endpoint_->MCPURL() + "; access token expires ", 0),
            0u)
      << status.out;
  EXPECT_EQ(status.err, "");

  ProgramResult logout = RunProgram(kExe, {"logout"}, env());
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out + logout.err, "");
  EXPECT_FALSE(std::filesystem::exists(credentials()));
  EXPECT_FALSE(endpoint_->Authorization().RefreshTokenValid(s.RefreshToken));

  // No command ever shows a token.
  for (const ProgramResult* r : {&login, &bridge, &status, &logout}) {
    for (const std::string& token : {s.AccessToken, s.RefreshToken}) {
      EXPECT_EQ((r->out + r->err).find(token), std::string::npos);
    }
  }
}

// A desktop MCP client may start the program with hardly any environment. Without AppData, login
// saves the sign-in in the account's roaming folder, as the system names it, and a bridge, status
// and logout started the same way find it there, not in whatever folder they were started in.
TEST_F(LoginProgramTest, WithoutAppDataEveryCommandFindsTheSameSignIn) {
  if (!testsupport::OnWindows()) {
    GTEST_SKIP() << "outside Windows the account's folder is the real user's home, which no test "
                    "may touch; the unit tests cover the order of the lookup";
  }
  // Only in the Wine test prefix (the fixture skips elsewhere), whose user is this test's own.
  // This test's environment is Wine's full one, whose AppData names the known folder.
  std::optional<std::string> roaming = platform::LookupEnv("AppData");
  ASSERT_TRUE(roaming.has_value() && !roaming->empty());
  const std::string saved = platform::JoinPath({*roaming, "quorvane-mcp", "credentials.json"});
  // The children share this test's working folder: where a relative ".config" would land.
  const std::filesystem::path relative = std::filesystem::current_path() / ".config";
  const bool relativeWasThere = std::filesystem::exists(relative);
  struct Cleanup {
    std::string saved;
    std::filesystem::path relative;
    bool keepRelative;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove(saved, ec);
      if (!keepRelative) std::filesystem::remove_all(relative, ec);
    }
  } cleanup{saved, relative, relativeWasThere};
  std::filesystem::remove(saved);  // left by a run that stopped half way
  Environment trimmed = env();
  ASSERT_EQ(trimmed.erase("AppData"), 1u);

  ProgramResult login = RunProgram(kExe, {"login", "-url", endpoint_->MCPURL()}, trimmed);
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_TRUE(std::filesystem::exists(saved)) << saved;
  EXPECT_FALSE(std::filesystem::exists(credentials()));
  EXPECT_FALSE(std::filesystem::exists(relative / "quorvane-mcp"));

  Environment bridgeEnv = trimmed;
  bridgeEnv["QUORVANE_MCP_URL"] = endpoint_->MCPURL();
  ProgramResult bridge =
      RunProgram(kExe, {}, bridgeEnv, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(bridge.status, 0) << bridge.err;
  EXPECT_EQ(bridge.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");

  ProgramResult status = RunProgram(kExe, {"status"}, trimmed);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out.rfind("Signed in to " + endpoint_->MCPURL() + ";", 0), 0u) << status.out;

  ProgramResult logout = RunProgram(kExe, {"logout"}, trimmed);
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(LoginProgramTest, WithoutABrowserTheUserFollowsThePrintedURL) {
  if (std::optional<std::string> why = testsupport::OpenerAlwaysThere()) GTEST_SKIP() << *why;
  // Nothing on the search path opens a URL: a browser installed on the machine is not found.
  base::Result<void> removed = testsupport::RemoveOpener(home_);
  ASSERT_TRUE(removed.has_value()) << removed.error().Message();
  // Standard error joins standard output, so the test reads the prompt as it comes.
  auto child = testsupport::ChildProcess::Start(
      {"/bin/sh", "-c", "exec \"$0\" login -url \"$1\" 2>&1", kExe, endpoint_->MCPURL()},
      testsupport::ChildEnvironment(env()));
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  testsupport::ChildProcess& login = **child;
  EXPECT_EQ(NextLine(login, 30s), kPrompt);
  std::string url = NextLine(login, 30s);
  ASSERT_NE(url, "");
  EXPECT_EQ(NextLine(login, 30s), "Browser could not be opened automatically; use the URL above.");
  EXPECT_FALSE(std::filesystem::exists(credentials()));

  // The user opens it by hand.
  ProgramResult browser = RunProgram(kBrowser, {url}, env());
  EXPECT_EQ(browser.status, 0);
  std::vector<std::string> log = browserLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], kSuccessPage);
  EXPECT_EQ(NextLine(login, 30s), kConnected);
  EXPECT_EQ(testsupport::ExitStatus(login, 30s), 0);
  EXPECT_TRUE(saved().Complete());
}

TEST_F(LoginProgramTest, FailuresLeaveAnExistingSignInAsItWas) {
  mcpclient::OAuthState before{
      "https://other.example/mcp", "c", "https://other.example/token", "", "at", "rt",
      base::Instant::Now()};
  ASSERT_TRUE(mcpclient::WritePrivateJSON(credentials(), before).has_value());
  const std::string file = readFile(credentials());
  struct Case {
    const char* name;
    std::string url;
    std::string errStart;
  } cases[] = {
      {"nothing listens", "http://127.0.0.1:1/mcp", "discover Quorvane MCP authorization: "},
      {"no such resource", endpoint_->Origin() + "/elsewhere",
       "discover Quorvane MCP authorization: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult r = RunProgram(kExe, {"login", "-url", c.url}, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(readFile(credentials()), file);
  }
}

// An authorization server that answers what each test scripts, on its own
// origin, beside a second origin that must never be contacted.
class HostileServerTest : public LoginProgramTest {
 protected:
  using Metadata = std::map<std::string, std::string>;

  void SetUp() override {
    LoginProgramTest::SetUp();
    using testsupport::Reply;
    using testsupport::SeenRequest;
    for (const char* method : {"GET", "POST"}) {
      other_.Handle(method, ".*", [](const SeenRequest&, Reply& res) { res.status = 200; });
    }
    other_.Start();
    home_srv_.Handle("GET", "/.well-known/oauth-protected-resource/mcp",
                     [this](const SeenRequest&, Reply& res) {
                       res.SetContent("{\"authorization_servers\":[\"" + authServer_ + "\"]}",
                                      "application/json");
                     });
    home_srv_.Handle("GET", "/.well-known/oauth-authorization-server",
                     [this](const SeenRequest&, Reply& res) {
                       Metadata m = metadata(++discoveries_);
                       std::string json = "{";
                       for (const auto& [k, v] : m) {
                         json += (json.size() > 1 ? ",\"" : "\"") + k + "\":\"" + v + "\"";
                       }
                       res.SetContent(json + "}", "application/json");
                     });
    home_srv_.Handle("POST", "/register", [this](const SeenRequest&, Reply& res) {
      if (!registerRedirect_.empty()) {
        res.Redirect(registerRedirect_, 307);
        return;
      }
      res.status = 201;
      res.SetContent("{\"client_id\":\"c1\"}", "application/json");
    });
    home_srv_.Handle("GET", "/authorize", [](const SeenRequest& req, Reply& res) {
      res.Redirect(req.Param("redirect_uri") + "?code=x1&state=" + req.Param("state"));
    });
    home_srv_.Handle("POST", "/token", [this](const SeenRequest&, Reply& res) {
      res.SetContent("{\"access_token\":\"" + accessToken_ +
                         "\",\"refresh_token\":\"rt-9\",\"token_type\":\"Bearer\","
                         "\"expires_in\":3600}",
                     "application/json");
    });
    home_srv_.Start();
    origin_ = home_srv_.Url("");
    authServer_ = origin_;
  }

  // The metadata of the n-th discovery (1 for the command's own, 2 for the
  // sign-in's); by default everything on the home origin.
  Metadata metadata(int n) {
    Metadata m{{"issuer", origin_},
               {"authorization_endpoint", origin_ + "/authorize"},
               {"token_endpoint", origin_ + "/token"},
               {"registration_endpoint", origin_ + "/register"},
               {"revocation_endpoint", origin_ + "/revoke"}};
    if (change_) change_(n, m, other_.Url(""));
    return m;
  }

  ProgramResult login() {
    return RunProgram(kExe, {"login", "-url", home_srv_.Url("/mcp")}, env());
  }

  void expectNothingElsewhere() {
    EXPECT_TRUE(other_.Seen().empty());
    EXPECT_FALSE(std::filesystem::exists(home_ / "browser.log"));
    EXPECT_FALSE(std::filesystem::exists(credentials()));
  }

  std::string origin_, authServer_, registerRedirect_, accessToken_ = "at-9";
  std::function<void(int, Metadata&, const std::string&)> change_;
  std::atomic<int> discoveries_{0};
  // After what their handlers read (home's reads other's address), so that
  // each stops before that goes.
  testsupport::LoopbackServer other_, home_srv_;
};

TEST_F(HostileServerTest, AddressesOffTheOriginAreRefusedBeforeAnythingIsShown) {
  struct Case {
    const char* name;
    std::function<void(int, Metadata&, const std::string&)> change;
    std::string authServer;  // empty: the home origin
    std::string registerRedirect;
    std::string errStart;  // the home origin stands for HOME, the other for OTHER
  } cases[] = {
      {"issuer elsewhere", [](int, Metadata& m, const std::string& o) { m["issuer"] = o; }, "", "",
       "refusing to sign in: the server's issuer \"OTHER\" is not HOME"},
      {"token endpoint elsewhere",
       [](int, Metadata& m, const std::string& o) { m["token_endpoint"] = o + "/token"; }, "", "",
       "refusing to sign in: token_endpoint: the server advertised \"OTHER/token\", which is not "
       "an address on HOME"},
      {"authorization endpoint moves on the second discovery",
       [](int n, Metadata& m, const std::string& o) {
         if (n == 2) m["authorization_endpoint"] = o + "/authorize";
       },
       "", "", "refusing to sign in: the server advertised \"OTHER/authorize?client_id=c1&"},
      // A second port after the first names another origin.
      {"token endpoint on a second port",
       [](int, Metadata& m, const std::string&) { m["token_endpoint"] = m["issuer"] + ":1/token"; },
       "", "",
       "refusing to sign in: token_endpoint: the server advertised \"HOME:1/token\", which is not "
       "an address on HOME"},
      {"registration endpoint after an empty second port",
       [](int, Metadata& m, const std::string&) {
         m["registration_endpoint"] = m["issuer"] + ":/register";
       },
       "", "",
       "refusing to sign in: registration_endpoint: the server advertised \"HOME:/register\", "
       "which is not an address on HOME"},
      {"authorization endpoint on a second port",
       [](int, Metadata& m, const std::string&) {
         m["authorization_endpoint"] = m["issuer"] + ":1/authorize";
       },
       "", "",
       "refusing to sign in: authorization_endpoint: the server advertised "
       "\"HOME:1/authorize\", which is not an address on HOME"},
      {"authorization server elsewhere", nullptr, "OTHER", "",
       "discover Quorvane authorization server: "},
      {"registration redirected elsewhere", nullptr, "", "OTHER/register", "register MCP client: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = [&](std::string text) {
      for (auto [from, to] :
           {std::pair<std::string, std::string>{"OTHER", other_.Url("")}, {"HOME", origin_}}) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
          text.replace(at, from.size(), to);
      }
      return text;
    };
    change_ = c.change;
    discoveries_ = 0;
    authServer_ = c.authServer.empty() ? origin_ : fill(c.authServer);
    registerRedirect_ = fill(c.registerRedirect);
    ProgramResult r = login();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // One line: no prompt, no URL.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(fill(c.errStart), 0), 0u) << r.err;
    expectNothingElsewhere();
  }
}

// A token that passes the answer's size limit but would make a file larger
// than a read accepts: the sign-in is not reported done, and an existing
// one stays as it was.
TEST_F(HostileServerTest, SignInTooLargeToSaveFailsAndKeepsTheOldOne) {
  mcpclient::OAuthState before{
      "https://other.example/mcp", "c", "https://other.example/token", "", "at", "rt",
      base::Instant::Now()};
  ASSERT_TRUE(mcpclient::WritePrivateJSON(credentials(), before).has_value());
  const std::string file = readFile(credentials());
  accessToken_ = std::string(200 * 1024, '<');  // six bytes each in the file
  ProgramResult r = login();
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(err[2], "Quorvane credentials are too large to save");
  EXPECT_EQ(readFile(credentials()), file);
}

TEST_F(HostileServerTest, RevocationElsewhereIsForgottenAndTheSignInSaved) {
  change_ = [](int n, Metadata& m, const std::string& o) {
    if (n == 2) m["revocation_endpoint"] = o + "/revoke";
  };
  ProgramResult r = login();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.err).size(), 3u);
  mcpclient::OAuthState s = saved();
  EXPECT_EQ(s.RevocationEndpoint, "");
  EXPECT_EQ(s.RefreshToken, "rt-9");
  EXPECT_TRUE(other_.Seen().empty());
}

}  // namespace
