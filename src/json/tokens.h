// The values that JSON string and number tokens stand for.
#pragma once

#include <string>
#include <string_view>

namespace json {

// Appends the text that a string token stands for, given its bytes between
// the quotes, which must be well-formed: escapes decoded, a surrogate pair
// as its one character, and a \u escape of a lone surrogate as U+FFFD.
void AppendUnescaped(std::string& out, std::string_view inner);

// The double nearest to a well-formed number token. A number beyond the
// double range is plus or minus infinity; one too small for it is plus or
// minus zero.
double NumberValue(std::string_view text);

}  // namespace json
