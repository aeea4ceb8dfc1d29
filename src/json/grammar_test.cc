// Tests for the JSON grammar scanner.
#include "json/grammar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace json::grammar {
namespace {

// Both ways of skipping plain bytes stop where a byte-by-byte look stops,
// for special bytes at every position within and across their steps.
TEST(GrammarTest, SkipPlainStopsAtTheFirstSpecialByte) {
  std::mt19937 random(7);
  const std::string specials = std::string("\"\\\x00\x01\x1f", 5);
  const std::string plains = std::string("a \x20\x7f\x80\xff\xc3\xa9~[{", 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 80, 'x');
    for (char& c : text) c = plains[random() % plains.size()];
    if (!text.empty() && random() % 4 != 0)
      text[random() % text.size()] = specials[random() % specials.size()];
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* want = begin;
    while (want != end && IsPlain(*want)) ++want;
    SCOPED_TRACE(text);
    ASSERT_EQ(SkipPlain(begin, end) - begin, want - begin);
    ASSERT_EQ(SkipPlainWords(begin, end) - begin, want - begin);
  }
}

}  // namespace
}  // namespace json::grammar
