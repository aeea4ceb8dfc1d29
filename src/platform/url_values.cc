// URL query values.
#include "platform/url_values.h"

namespace platform {
namespace {

// Splits a URL query into decoded keys and values and looks them up. ParseQuery cuts the text at
// "&", then at "=", and hands both halves to PercentDecode, which reads each escape's two digits
// through hexValue; its -1 for a non-digit becomes an empty optional, on which ParseQuery drops
// the pair.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside `s`: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
      // passes.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

URLValues ParseQuery(std::string_view rawQuery) {
  URLValues values;
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    // The last pair needs its own case: npos + 1 wraps to 0, which would keep the whole text and
    // loop forever.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Decoding comes after the splitting, so an escaped "&" or "=" stays part of its key or value.
    std::optional<std::string> key = PercentDecode(rawKey, true);
    std::optional<std::string> value = PercentDecode(rawValue, true);
    if (!key || !value) continue;
    values[std::move(*key)].push_back(std::move(*value));
  }
  return values;
}

std::string FirstValue(const URLValues& values, std::string_view key) {
  auto it = values.find(std::string(key));
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace platform
