// Making error texts safe to print on a terminal.
#include "cli/printable.h"

#include "base/strings.h"

namespace cli {

std::string printable(std::string_view text) {
  std::string valid = base::ToValidUTF8(text);
  std::string out;
  out.reserve(valid.size());
  std::string_view rest = valid;
  while (!rest.empty()) {
    base::DecodedRune d = base::DecodeRune(rest);
    bool control = d.rune < 0x20 || d.rune == 0x7F || (d.rune >= 0x80 && d.rune <= 0x9F);
    if (!control) out.append(rest.substr(0, d.size));
    rest.remove_prefix(d.size);
  }
  return out;
}

}  // namespace cli
