// URL query values: decoding a query and its percent-escapes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Each key with its values in the order they appeared; keys in ascending
// byte order.
using URLValues = std::map<std::string, std::vector<std::string>>;

// Decodes an escaped query (the text after "?"): pairs are split at "&",
// each at its first "=" (a pair without one has an empty value), and "+"
// and %XX escapes are decoded in keys and values. A pair that holds ";" or
// a malformed escape is dropped; empty pairs are skipped.
URLValues ParseQuery(std::string_view rawQuery);

// The first value of `key`, or empty text when it has none.
std::string FirstValue(const URLValues& values, std::string_view key);

// `s` with its %XX escapes decoded, and "+" as a space when `plusAsSpace`;
// nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view s, bool plusAsSpace);

}  // namespace platform
