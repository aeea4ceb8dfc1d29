// Making error texts safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Invalid UTF-8 runs become one U+FFFD each; every character below U+0020,
// U+007F and U+0080 to U+009F is removed; everything else is kept, so a
// message of several lines comes out as one.
std::string printable(std::string_view text);

}  // namespace cli
