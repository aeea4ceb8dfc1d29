// Tests for the line reader: line ends, carriage returns and the longest line.
#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace base {
namespace {

// Hands out its text a few bytes at a time, as a pipe may.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, chunk_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

std::vector<std::string> readAll(const std::string& text, std::size_t chunk, std::size_t max = 64,
                                 std::size_t initial = 4) {
  ChunkReader r(text, chunk);
  LineReader lines(r, initial, max);
  std::vector<std::string> out;
  for (;;) {
    auto line = lines.Next();
    if (!line.has_value()) {
      out.push_back("ERROR: " + line.error().Message());
      return out;
    }
    if (!line->has_value()) return out;
    out.emplace_back(**line);
  }
}

TEST(LineReaderTest, SplitsLinesAndDropsCarriageReturns) {
  for (std::size_t chunk : {1, 3, 1000}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(readAll("a\r\n\nbb\n  \nlast\r", chunk),
              (std::vector<std::string>{"a", "", "bb", "  ", "last"}));
    EXPECT_EQ(readAll("", chunk), std::vector<std::string>{});
    EXPECT_EQ(readAll("x\n", chunk), std::vector<std::string>{"x"});
  }
}

TEST(LineReaderTest, LongestLineFitsWithItsLineFeed) {
  std::string longest(63, 'x');
  EXPECT_EQ(readAll(longest + "\nnext\n", 5), (std::vector<std::string>{longest, "next"}));
  EXPECT_EQ(readAll(longest, 5), std::vector<std::string>{longest});
  EXPECT_EQ(readAll(longest + "x\n", 5), std::vector<std::string>{"ERROR: line too long"});
  EXPECT_EQ(readAll(longest + "x", 5), std::vector<std::string>{"ERROR: line too long"});
}

// A buffer asked to start empty starts at one byte and grows from there,
// rather than reading nothing and taking that for the end of the input.
TEST(LineReaderTest, BufferGrowsFromAnyStartingSize) {
  for (std::size_t initial : {0, 1, 64, 1000}) {
    SCOPED_TRACE(initial);
    EXPECT_EQ(readAll("a\nbcdef\r\n\nlast", 3, 64, initial),
              (std::vector<std::string>{"a", "bcdef", "", "last"}));
  }
}

}  // namespace
}  // namespace base
