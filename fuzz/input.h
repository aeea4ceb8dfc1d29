// Taking a fuzz input apart: leading bytes that pick what to fuzz and how, then fields split at
// NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

// An input read from its front.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 when nothing is left.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // The text up to the next NUL byte or the end; the NUL goes with it.
  std::string_view Field() {
    std::size_t end = rest_.find('\0');
    std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return field;
  }

  // Whether nothing is left.
  bool AtEnd() const { return rest_.empty(); }

  // Whatever is left.
  std::string_view Rest() {
    std::string_view rest = rest_;
    rest_ = {};
    return rest;
  }

 private:
  std::string_view rest_;
};

}  // namespace fuzz
