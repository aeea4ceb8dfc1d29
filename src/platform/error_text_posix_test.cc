// Tests for the system's error texts on POSIX systems.
#include "platform/error_text_posix.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace platform::posix {
namespace {

// Checks ErrorText against three errno values with well-known texts and one number that has none.
TEST(ErrorTextTest, SystemTextWithItsFirstLetterLowered) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {ECONNRESET, "connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorText(c.err), c.text);
  }
}

TEST(ErrorTextTest, NumberWithoutTextIsAnUnknownError) {
  // Compares only the beginning, because glibc adds the number ("unknown error 987654") where the
  // XSI form of pickMessage gives just the two words.
  EXPECT_TRUE(ErrorText(987654).starts_with("unknown error")) << ErrorText(987654);
}

}  // namespace
}  // namespace platform::posix
