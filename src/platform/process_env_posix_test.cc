// Tests of reading the program's arguments and environment on POSIX systems.
#include "platform/process_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace platform {
namespace {

TEST(ProcessEnvTest, TellsAnUnsetVariableFromAnEmptyOne) {
  const char* name = "QUORVANE_PROCESS_ENV_TEST";
  ASSERT_EQ(::setenv(name, "", 1), 0);
  EXPECT_EQ(LookupEnv(name), std::optional<std::string>(""));
  ASSERT_EQ(::setenv(name, " v\xC3\xA9 ", 1), 0);
  EXPECT_EQ(LookupEnv(name), std::optional<std::string>(" v\xC3\xA9 "));
  ASSERT_EQ(::unsetenv(name), 0);
  EXPECT_EQ(LookupEnv(name), std::nullopt);
}

TEST(ProcessEnvTest, ArgumentsLeaveOutTheProgramName) {
  char prog[] = "quorvane-mcp", a[] = "-url", b[] = "", c[] = "h\xC3\xA9";
  char* argv[] = {prog, a, b, c, nullptr};
  EXPECT_EQ(ProgramArguments(4, argv), (std::vector<std::string>{"-url", "", "h\xC3\xA9"}));
  EXPECT_EQ(ProgramArguments(1, argv), std::vector<std::string>{});
  EXPECT_EQ(ProgramArguments(0, argv), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform
