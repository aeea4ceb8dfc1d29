// Tests for the text helpers: Unicode white space, UTF-8 decoding and repair, quoting, letter case.
#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Runs the text helpers on bytes written as hexadecimal escapes, so that invalid and invisible
// input can be seen in the source. Tables drive the trimming and first-letter cases, while
// decoding, repair and quoting are checked call by call. No test depends on another.
TEST(StringsTest, TrimSpaceRemovesUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},  // U+0085, U+00A0, U+3000
      {"\xE2\x80\xA8x\xE2\x80\x8A", "x"},      // U+2028, U+200A
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // U+200B is not white space
      {"\v\f", ""},
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(StringsTest, DecodeRuneRejectsInvalidForms) {
  EXPECT_EQ(DecodeRune("\xC3\xA9").rune, 0xE9u);
  EXPECT_EQ(DecodeRune("\xC0\x80").size, 1u);              // overlong
  EXPECT_EQ(DecodeRune("\xED\xA0\x80").rune, kRuneError);  // surrogate
  // These bytes decode to 0x110000, one past the highest code point.
  EXPECT_EQ(DecodeRune("\xF4\x90\x80\x80").rune, kRuneError);
  EXPECT_EQ(DecodeRune("\xE2\x82").size, 1u);  // cut short
}

TEST(StringsTest, ToValidUTF8ReplacesRuns) {
  // The literals are split because a "b" right after \xFE would be read as a further hexadecimal
  // digit.
  EXPECT_EQ(ToValidUTF8("a\xFF\xFE"
                        "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // A valid three-byte U+FFFD passes through unchanged and is not taken for an invalid byte.
  EXPECT_EQ(ToValidUTF8("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
}

TEST(StringsTest, QuoteEscapes) {
  EXPECT_EQ(Quote("90"), "\"90\"");
  EXPECT_EQ(Quote("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\x01\\x7f\"");
  EXPECT_EQ(Quote("\xFF"
                  "\xC3\xA9"),
            "\"\\xff\xC3\xA9\"");
  // U+200B is a format character, invisible in print, hence the escape.
  EXPECT_EQ(Quote("\xE2\x80\x8B"), "\"\\u200b\"");
}

TEST(StringsTest, LowerFirstKeepsALeadingAbbreviation) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Permission denied", "permission denied"},
      {"SSL certificate problem", "SSL certificate problem"},
      {"TLS", "TLS"},
      {"A file exists", "a file exists"},
      {"X", "x"},
      {"already lower", "already lower"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LowerFirst(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
