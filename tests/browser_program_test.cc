// Tests for the whole program: signing in through a real browser, Debian's chromium in headless
// mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "demo/endpoint.h"
#include "mcpclient/files.h"
#include "mcpclient/form.h"
#include "platform/url_values.h"
#include "tests/support/browser_opener.h"
#include "tests/support/headless_browser.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HeadlessBrowser;
using testsupport::NextLine;

const std::string kExe = QUORVANE_MCP_EXE;
const std::string kPrompt = "Open this URL in your browser to connect Quorvane:";
const std::string kConnected =
    "Quorvane MCP is connected. Add the downloaded quorvane-mcp executable to your MCP client "
    "configuration.";
// The callback's pages as the browser shows them: the documents it built, serialized.
const std::string kSuccessPage =
    "<!DOCTYPE html>\n<html><head><title>Quorvane connected</title></head><body><p>Quorvane is "
    "connected. You can "
    "close this tab.</p></body></html>\n";
const std::string kFailurePage =
    "<!DOCTYPE html>\n<html><head><title>Quorvane sign-in failed</title></head><body><p>Sign-in "
    "was not "
    "completed. You can close this tab.</p></body></html>\n";
// Each wait is far beyond what a run needs: only a stuck browser or program meets it.
constexpr auto kWait = 30s;

class BrowserProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = HeadlessBrowser::Unavailable()) GTEST_SKIP() << *why;
    // The product's client keeps connections open; a short idle limit lets the endpoint stop at
    // once.
    demo::EndpointOptions options;
    options.idleTimeout = 1s;
    endpoint_ = std::make_unique<demo::Endpoint>(options);
    ASSERT_TRUE(endpoint_->Bind(0).has_value());
    endpoint_->Start();
    browser_.emplace(home_ / "browser");
  }

  // Starts `login` against the demo endpoint, its standard error joined to its
  // output, so that the test reads its lines as they come.
  std::unique_ptr<ChildProcess> startLogin() {
    auto child = browser_->StartProgram(
        {"/bin/sh", "-c", "exec \"$0\" login -url \"$1\" 2>&1", kExe, endpoint_->MCPURL()},
        testsupport::ChildEnvironment(home_.Env()));
    EXPECT_TRUE(child.has_value()) << child.error().Message();
    return child.has_value() ? std::move(*child) : nullptr;
  }

  testsupport::ProgramHome home_;
  std::unique_ptr<demo::Endpoint> endpoint_;
  // Before the endpoint goes, every process of the browser is gone.
  std::optional<HeadlessBrowser> browser_;
};

TEST_F(BrowserProgramTest, SignsInAndTheBridgeUsesTheSavedSignIn) {
  // The program starts the browser through the desktop's opener, found on the search path.
  base::Result<void> opener = browser_->WriteOpener(testsupport::OpenerPath(home_));
  ASSERT_TRUE(opener.has_value()) << opener.error().Message();
  std::unique_ptr<ChildProcess> login = startLogin();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(NextLine(*login, kWait), kPrompt);
  std::string url = NextLine(*login, kWait);
  EXPECT_EQ(url.rfind(endpoint_->Origin() + "/authorize?", 0), 0u) << url;
  EXPECT_EQ(NextLine(*login, kWait), kConnected);
  EXPECT_EQ(testsupport::ExitStatus(*login, kWait), 0);
  // The browser followed the authorization's redirect to the program's callback.
  base::Result<std::string> page = browser_->OpenedPage(kWait);
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_EQ(*page, kSuccessPage);

  testsupport::ProgramResult bridge =
      testsupport::RunProgram(kExe, {}, home_.Env({{"QUORVANE_MCP_URL", endpoint_->MCPURL()}}),
                              "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(bridge.status, 0) << bridge.err;
  EXPECT_EQ(bridge.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
}

TEST_F(BrowserProgramTest, RefusedInTheBrowserTheSignInFails) {
  // No opener on the search path: the user takes the printed address to the
  // browser, and refuses there; the authorization server sends the browser
  // back to the callback with the sign-in's state and the error.
  std::unique_ptr<ChildProcess> login = startLogin();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(NextLine(*login, kWait), kPrompt);
  std::string url = NextLine(*login, kWait);
  EXPECT_EQ(NextLine(*login, kWait),
            "Browser could not be opened automatically; use the URL above.");
  platform::URLValues query = platform::ParseQuery(url.substr(url.find('?') + 1));
  std::string redirect = platform::FirstValue(query, "redirect_uri");
  ASSERT_NE(redirect, "") << url;
  std::string callback = redirect + "?" +
                         mcpclient::EncodeForm({{"error", {"access_denied"}},
                                                {"state", {platform::FirstValue(query, "state")}}});

  base::Result<std::string> page = browser_->Open(callback, kWait);
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_EQ(*page, kFailurePage);
  EXPECT_EQ(NextLine(*login, kWait), "sign-in failed: access_denied");
  EXPECT_EQ(testsupport::ExitStatus(*login, kWait), 1);
  EXPECT_FALSE(std::filesystem::exists(home_.Credentials()));
}

}  // namespace
