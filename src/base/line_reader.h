// Reads a byte stream line by line with a growing, bounded buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace base {

// Lines end at a line feed; a carriage return just before it is dropped, and
// a last line without a line feed still counts (its trailing carriage return
// dropped too). The buffer starts at `initialSize` bytes (one at least) and
// doubles as needed up to `maxSize`; a line together with its line feed must fit, so a
// line holds at most maxSize - 1 bytes, terminated or not.
class LineReader {
 public:
  LineReader(Reader& in, std::size_t initialSize, std::size_t maxSize);

  // The next line, valid until the following call; nothing at the end of
  // input. Fails when reading fails or a line is too long ("line too long").
  Result<std::optional<std::string_view>> Next();

 private:
  // Makes room for more input; fails when the buffer is full at its maximum.
  Result<void> makeRoom();

  Reader& in_;
  std::size_t maxSize_;
  std::vector<char> buf_;
  std::size_t start_ = 0;    // first byte not yet returned
  std::size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
  std::size_t end_ = 0;      // end of the data read so far
  bool eof_ = false;
};

}  // namespace base
