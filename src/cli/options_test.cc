// Tests for the bridge options and their environment defaults.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "cli/flags.h"
#include "tests/support/fake_env.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

using testsupport::FakeEnv;

// Checks how options, environment variables and built-in defaults rank against each other, and
// which values are trimmed on the way. The tests pass a fake environment, so the variables of the
// real process play no part, and they collect the parser's output in a string writer, whose text
// the usage test compares in full.
TEST(BridgeFlagsTest, ApiKeyComesFromOptionThenEnvironmentTrimmed) {
  // In row order: the option beats the variable; a blank option gives way to the first variable; a
  // first variable holding only a space and a no-break space (C2 A0) gives way to the second, so
  // trimming has to cover more than ASCII blanks; with nothing set the key is empty and parsing
  // succeeds.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string key;
  } cases[] = {
      {{"-api-key", " k1 "}, {{"MORLITH_API_KEY", "k2"}}, "k1"},
      {{"-api-key", "  "}, {{"MORLITH_API_KEY", "\tk2\n"}, {"QUORVANE_API_KEY", "k3"}}, "k2"},
      {{}, {{"MORLITH_API_KEY", " \xC2\xA0"}, {"QUORVANE_API_KEY", "k3"}}, "k3"},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    base::StringWriter err;
    auto f = parseBridgeFlags(c.args, FakeEnv(c.env), err);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->apiKey, c.key);
  }
}

TEST(BridgeFlagsTest, UrlDefaultAndTimeout) {
  base::StringWriter err;
  auto f = parseBridgeFlags({}, FakeEnv({{"QUORVANE_MCP_URL", "  \t"}}), err);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->mcpURL, defaultMCPURL());
  EXPECT_EQ(f->timeout, 5min);

  // The variable's URL loses its blanks before it becomes the default. A negative timeout parses
  // and is handed on unchanged.
  f = parseBridgeFlags({"-timeout", "-5s"}, FakeEnv({{"QUORVANE_MCP_URL", " http://x/mcp "}}), err);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->mcpURL, "http://x/mcp");
  EXPECT_EQ(f->timeout, -5s);

  // A blank URL option still counts as given, unlike a blank API key, so the variable does not
  // replace it.
  f = parseBridgeFlags({"-url", " "}, FakeEnv({{"QUORVANE_MCP_URL", "http://x/mcp"}}), err);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->mcpURL, " ");  // passed on untrimmed
}

// A help request fails with ErrHelp after the listing is written. Options come out sorted by name,
// with timeout before url although it is registered later, and an empty default, as for api-key,
// is not shown.
TEST(BridgeFlagsTest, UsageListingShowsTheEffectiveDefault) {
  base::StringWriter err;
  auto f =
      parseBridgeFlags({"-help"}, FakeEnv({{"QUORVANE_MCP_URL", "http://127.0.0.1:9/mcp"}}), err);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(base::Is(f.error(), ErrHelp()));
  EXPECT_EQ(
      err.text,
      "Usage of quorvane-mcp:\n"
      "  -api-key string\n"
      "    \tQuorvane API key (or set MORLITH_API_KEY or QUORVANE_API_KEY)\n"
      "  -timeout duration\n"
      "    \tMaximum time to wait for one MCP response (for example 5m; a fresh Google search "
      "usually takes 20-35s and can take up to 2 minutes) (default 5m0s)\n"
      "  -url string\n"
      "    \tRemote Quorvane MCP endpoint (default \"http://127.0.0.1:9/mcp\")\n");
}

TEST(GetenvTest, TrimsOrFallsBack) {
  auto env = FakeEnv({{"A", " v "}, {"B", " \n"}, {"D", ""}});
  EXPECT_EQ(getenv(env, "A", "f"), "v");
  // The fallback keeps its blanks, since only the variable's value is trimmed.
  EXPECT_EQ(getenv(env, "B", " f "), " f ");
  EXPECT_EQ(getenv(env, "C", ""), "");
  EXPECT_EQ(getenv(env, "C", "f"), "f");  // unset
  EXPECT_EQ(getenv(env, "D", "f"), "f");  // set but empty
}

}  // namespace
}  // namespace cli
