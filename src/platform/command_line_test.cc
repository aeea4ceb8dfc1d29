// Tests for quoting Windows command lines: every argument reads back as itself, whole.
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CommandLineTest, QuoteArgument) {
  struct Case {
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"https://a.example/x?y=1&z=%20", "https://a.example/x?y=1&z=%20"},
      {"C:\\Windows\\System32\\rundll32.exe", "C:\\Windows\\System32\\rundll32.exe"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},            // a\"b: the backslash and the mark escaped
      {"end\\ ", "\"end\\ \""},                // a backslash before a space stays single
      {"dir\\ x\\", "\"dir\\ x\\\\\""},        // trailing backslash doubled before the closing mark
      {"x\" --evil", "\"x\\\" --evil\""},      // a quotation mark cannot end the argument
      {"C:\\a b\\\\", "\"C:\\a b\\\\\\\\\""},  // two trailing backslashes become four
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(QuoteArgument(c.arg), c.want);
  }
}

TEST(CommandLineTest, JoinCommandLineQuotesEachArgumentAlone) {
  EXPECT_EQ(JoinCommandLine({"C:\\Windows\\system32\\rundll32.exe", "url.dll,FileProtocolHandler",
                             "https://a.example/p?q=\"x y\"&r"}),
            "C:\\Windows\\system32\\rundll32.exe url.dll,FileProtocolHandler "
            "\"https://a.example/p?q=\\\"x y\\\"&r\"");
  EXPECT_EQ(JoinCommandLine({"C:\\Program Files\\b.exe", ""}), "\"C:\\Program Files\\b.exe\" \"\"");
  EXPECT_EQ(JoinCommandLine({}), "");
}

}  // namespace
}  // namespace platform
