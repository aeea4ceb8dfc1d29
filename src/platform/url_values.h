// URL query values: decoding a query, form-encoding values, and percent-escapes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Each key with its values in the order they appeared. The map keeps keys
// in ascending byte order, the order in which they are encoded.
using URLValues = std::map<std::string, std::vector<std::string>>;

// Decodes an escaped query (the text after "?"): pairs are split at "&",
// each at its first "=" (a pair without one has an empty value), and "+"
// and %XX escapes are decoded in keys and values. A pair that holds ";" or
// a malformed escape is dropped; empty pairs are skipped.
URLValues ParseQuery(std::string_view rawQuery);

// The first value of `key`, or empty text when it has none.
std::string FirstValue(const URLValues& values, std::string_view key);

// application/x-www-form-urlencoded: keys in ascending byte order, the
// values of one key in their order, "key=value" pairs joined by "&"; in
// keys and values a space becomes "+", and every byte other than ASCII
// letters, digits, "-", "_", "." and "~" becomes "%" and two upper-case hex
// digits. A key with no values is left out.
std::string EncodeForm(const URLValues& values);

// `s` with its %XX escapes decoded, and "+" as a space when `plusAsSpace`;
// nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view s, bool plusAsSpace);

}  // namespace platform
