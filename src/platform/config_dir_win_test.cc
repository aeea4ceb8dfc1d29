// Tests for the Windows rules of the configuration folder: where the user's configuration lives.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/fake_env.h"

namespace platform {
namespace {

// %AppData% first; the roaming application-data known folder only when the
// variable is missing or blank.
TEST(UserConfigDirTest, FollowsTheSystemsRule) {
  const std::string roaming = "C:\\Users\\u\\AppData\\Roaming";
  struct Case {
    const char* appData;
    std::optional<std::string> account;  // the known folder as the system gives it
    std::optional<std::string> want;
    bool asksAccount;
  } cases[] = {
      {"D:\\cfg", roaming, "D:\\cfg", false},
      {" D:\\cfg ", roaming, " D:\\cfg ", false},  // as it stands, untrimmed
      {nullptr, roaming, roaming, true},
      {"", roaming, roaming, true},
      {" \t", roaming, roaming, true},
      {nullptr, std::nullopt, std::nullopt, true},
      {nullptr, "", std::nullopt, true},
      {"", " ", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.appData ? c.appData : "(unset)") + " account " +
                 c.account.value_or("(none)"));
    std::map<std::string, std::string> vars{{"HOME", "C:\\Users\\home"},
                                            {"XDG_CONFIG_HOME", "C:\\xdg"}};
    if (c.appData != nullptr) vars["AppData"] = c.appData;
    int asked = 0;
    AccountFolderLookup lookup = [&] {
      ++asked;
      return c.account;
    };
    EXPECT_EQ(UserConfigDir(testsupport::FakeEnv(vars), lookup), c.want);
    // A full environment never loads what the known-folder lookup needs.
    EXPECT_EQ(asked, c.asksAccount ? 1 : 0);
  }
}

// In a full environment %AppData% names the roaming known folder: the two agree.
TEST(AccountFolderTest, IsTheFolderThatAppDataNames) {
  std::optional<std::string> appData = LookupEnv("AppData");
  if (!appData || appData->empty()) GTEST_SKIP() << "this test's own environment has no AppData";
  EXPECT_EQ(AccountFolder(), appData);
}

}  // namespace
}  // namespace platform
