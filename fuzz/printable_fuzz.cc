// Fuzzes the terminal-safe text rule: valid UTF-8, no line breaks or control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/printable.h"
#include "fuzz/normalize.h"

namespace {

// True when a decoded character below U+0020, U+007F or U+0080..U+009F is in `s`.
bool hasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = cli::printable(text);
  if (!fuzz::IsUTF8(out) || hasControl(out)) std::abort();
  if (cli::printable(out) != out) std::abort();
  // Text already safe to print passes unchanged.
  if (fuzz::IsUTF8(text) && !hasControl(text) && out != text) std::abort();
  return 0;
}
