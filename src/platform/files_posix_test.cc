// Tests for the POSIX rules of the file layer: where the user's configuration lives.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/fake_env.h"

namespace platform {
namespace {

TEST(UserConfigDirTest, FollowsTheSystemsRule) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> want;
  };
#if defined(__APPLE__)
  // macOS keeps it under the home directory, whatever XDG says.
  const Case cases[] = {
      {"/xdg/config", "/Users/u", "/Users/u/Library/Application Support"},
      {nullptr, "/Users/u", "/Users/u/Library/Application Support"},
      {"/xdg/config", nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
#else
  // An absolute XDG_CONFIG_HOME first, else HOME's .config.
  const Case cases[] = {
      {"/xdg/config", "/home/u", "/xdg/config"},
      {"/xdg/config", nullptr, "/xdg/config"},
      {nullptr, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {"relative/dir", "/home/u", "/home/u/.config"},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"relative", nullptr, std::nullopt},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    std::map<std::string, std::string> vars;
    if (c.xdg != nullptr) vars["XDG_CONFIG_HOME"] = c.xdg;
    if (c.home != nullptr) vars["HOME"] = c.home;
    EXPECT_EQ(UserConfigDir(testsupport::FakeEnv(vars)), c.want);
  }
}

}  // namespace
}  // namespace platform
