// Tests for reading the program's arguments and environment on POSIX systems.
#include "platform/process_env.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace platform {
namespace {

// Compares LookupEnv with a variable's exact state, and ProgramArguments with hand-built argument
// arrays.
TEST(ProcessEnvTest, TellsAnUnsetVariableFromAnEmptyOne) {
  const char* name = "QUORVANE_PROCESS_ENV_TEST";
  // The spaces and the two-byte character must come back untrimmed and unconverted.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>(" v\xC3\xA9 "),
        std::optional<std::string>()}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    testsupport::ScopedEnv set(name, value);
    EXPECT_EQ(LookupEnv(name), value);
  }
}

TEST(ProcessEnvTest, ArgumentsLeaveOutTheProgramName) {
  char prog[] = "quorvane-mcp", a[] = "-url", b[] = "", c[] = "h\xC3\xA9";
  char* argv[] = {prog, a, b, c, nullptr};
  // Four counts the program name, so three arguments remain, the empty one included.
  EXPECT_EQ(ProgramArguments(4, argv), (std::vector<std::string>{"-url", "", "h\xC3\xA9"}));
  EXPECT_EQ(ProgramArguments(1, argv), std::vector<std::string>{});
  // Without the early return for counts below two, zero would give a range that ends before it
  // starts.
  EXPECT_EQ(ProgramArguments(0, argv), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform
