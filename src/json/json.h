// Reading JSON: the validity test of one JSON text and parsing into generic values.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.h"

namespace json {

// Nesting deeper than this is refused, as by the common decoders.
inline constexpr std::size_t kMaxDepth = 10000;

// True when `text` is exactly one JSON value with optional white space
// around it, as the JSON grammar (RFC 8259) has it: any \u escape, lone
// surrogates included, and numbers of any size. Bytes inside strings are not
// checked for UTF-8 validity. Nesting deeper than kMaxDepth is refused.
bool Valid(std::string_view text);

// Valid, with the reason when `text` is not JSON: "invalid JSON: " and
// "incomplete JSON", "syntax error", "expected hex digit", "too deep" or
// "extra data". Parse and ParseFirst fail with the same errors.
base::Result<void> Check(std::string_view text);

// Parses `text`, which must hold exactly one JSON value. Integers that fit
// 64 bits stay integers; every other number is the nearest double, so one
// beyond the double range is an infinity and one too small for it a zero.
// A \u escape of a lone surrogate reads as U+FFFD.
base::Result<boost::json::value> Parse(std::string_view text);

// Parses the first JSON value of `text` and ignores whatever follows it.
// Fails when `text` holds no complete value.
base::Result<boost::json::value> ParseFirst(std::string_view text);

}  // namespace json
