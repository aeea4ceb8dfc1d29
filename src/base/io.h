// Byte streams: the reader and writer interfaces the bridge and commands work on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes into `buf`; 0 means the end of the stream.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`, or fails.
  virtual Result<void> Write(std::string_view data) = 0;
  // Writes `line` and a line feed together, as one write where the stream allows.
  virtual Result<void> WriteLine(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    return Write(whole);
  }
};

// A reader over a text held in memory; for tests and for parsing.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, text_.size() - pos_);
    text_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// A writer that keeps what it is given; for tests and for building output.
class StringWriter : public Writer {
 public:
  Result<void> Write(std::string_view data) override {
    text.append(data);
    return Ok();
  }
  std::string text;
};

}  // namespace base
