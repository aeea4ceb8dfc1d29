// Tests for making error texts safe to print on a terminal.
#include "cli/printable.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(PrintableTest, RemovesControlsAndReplacesInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"line one\r\nline two\ttab", "line oneline twotab"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"bad \xFF\xFE bytes \xC3", "bad \xEF\xBF\xBD bytes \xEF\xBF\xBD"},
      {"c1 \xC2\x85\xC2\x9F del \x7F", "c1  del "},
      {"keep \xEF\xBF\xBD \xE2\x80\x8B \xC2\xA0", "keep \xEF\xBF\xBD \xE2\x80\x8B \xC2\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(printable(c.in), c.want);
  }
}

}  // namespace
}  // namespace cli
