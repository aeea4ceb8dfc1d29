// Tests for the POSIX rules of the file layer: where the user's configuration lives.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/fake_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// The environment first; the account's home from the system only when the
// environment names no folder, and only when that home is there.
TEST(UserConfigDirTest, FollowsTheSystemsRule) {
  testsupport::TempDir account;
  const std::string file = account / "file";
  testsupport::WriteTestFile(file, "not a folder");
  const std::string missing = account / "missing";
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> account;  // the account's home as the system records it
    std::optional<std::string> want;
    bool asksAccount;
  };
#if defined(__APPLE__)
  const std::string under = "/Library/Application Support";
  // macOS keeps it under the home directory, whatever XDG says.
  const Case cases[] = {
      {"/xdg/config", "/Users/u", account.Path(), "/Users/u" + under, false},
      {nullptr, "/Users/u", account.Path(), "/Users/u" + under, false},
      {"/xdg/config", nullptr, account.Path(), account.Path() + under, true},
      {nullptr, " ", account.Path(), account.Path() + under, true},
      {nullptr, "", std::nullopt, std::nullopt, true},
      {nullptr, nullptr, missing, std::nullopt, true},
  };
#else
  const std::string under = "/.config";
  // An absolute XDG_CONFIG_HOME first, else HOME's .config, else the account's.
  const Case cases[] = {
      {"/xdg/config", "/home/u", account.Path(), "/xdg/config", false},
      {"/xdg/config", nullptr, account.Path(), "/xdg/config", false},
      {nullptr, "/home/u", account.Path(), "/home/u/.config", false},
      {"", "/home/u", account.Path(), "/home/u/.config", false},
      {"relative/dir", "/home/u", account.Path(), "/home/u/.config", false},
      // Trimmed away or blank: the account's home, when it is a folder that is there.
      {nullptr, nullptr, account.Path(), account.Path() + under, true},
      {"", "", account.Path(), account.Path() + under, true},
      {" ", " \t", account.Path(), account.Path() + under, true},
      {"relative", nullptr, account.Path(), account.Path() + under, true},
      {nullptr, nullptr, std::nullopt, std::nullopt, true},
      {nullptr, nullptr, "", std::nullopt, true},
      {nullptr, nullptr, " ", std::nullopt, true},
      {nullptr, nullptr, missing, std::nullopt, true},
      {nullptr, nullptr, file, std::nullopt, true},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)") +
                 " account " + c.account.value_or("(none)"));
    std::map<std::string, std::string> vars;
    if (c.xdg != nullptr) vars["XDG_CONFIG_HOME"] = c.xdg;
    if (c.home != nullptr) vars["HOME"] = c.home;
    int asked = 0;
    AccountFolderLookup lookup = [&] {
      ++asked;
      return c.account;
    };
    EXPECT_EQ(UserConfigDir(testsupport::FakeEnv(vars), lookup), c.want);
    // A full environment never costs a look into the user database.
    EXPECT_EQ(asked, c.asksAccount ? 1 : 0);
  }
}

TEST(AccountFolderTest, IsTheHomeOfTheUserDatabase) {
  const struct passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr) {
    EXPECT_EQ(AccountFolder(), std::nullopt);
    return;
  }
  EXPECT_EQ(AccountFolder(), std::string(entry->pw_dir));
}

}  // namespace
}  // namespace platform
