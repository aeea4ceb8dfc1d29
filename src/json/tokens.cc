// Decoding string escapes and number text.
#include "json/tokens.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/strings.h"

namespace json {
namespace {

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// The code unit of the \uXXXX escape at the start of `s`, or -1 when `s`
// does not start with one.
long codeUnit(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  unsigned v = 0;
  for (int i = 2; i < 6; ++i) v = v * 16 + hexValue(s[static_cast<std::size_t>(i)]);
  return static_cast<long>(v);
}

// Decodes the escape at the start of `s`; returns the bytes it used.
std::size_t appendEscape(std::string& out, std::string_view s) {
  switch (s[1]) {
    case 'b': out += '\b'; return 2;
    case 'f': out += '\f'; return 2;
    case 'n': out += '\n'; return 2;
    case 'r': out += '\r'; return 2;
    case 't': out += '\t'; return 2;
    case 'u': break;
    default: out += s[1]; return 2;  // \" \\ and \/
  }
  long unit = codeUnit(s);
  bool high = unit >= 0xD800 && unit <= 0xDBFF;
  bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (high) {
    long next = codeUnit(s.substr(6));
    if (next >= 0xDC00 && next <= 0xDFFF) {
      base::AppendRune(out,
                       static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
      return 12;
    }
  }
  base::AppendRune(out, high || low ? base::kRuneError : static_cast<char32_t>(unit));
  return 6;
}

// Whether a number that does not fit a double is too large rather than too
// small: the power of ten of its first significant digit is positive.
bool tooLarge(std::string_view text) {
  std::size_t i = text.front() == '-' ? 1 : 0;
  std::int64_t power = 0;
  bool significant = false;
  bool fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      fraction = true;
    } else if (significant) {
      if (!fraction) ++power;
    } else {
      significant = text[i] != '0';
      if (fraction) --power;
    }
  }
  if (!significant) return false;
  // The exponent, held within a range far beyond any double.
  std::int64_t exponent = 0;
  bool negative = i + 1 < text.size() && text[i + 1] == '-';
  for (++i; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
  }
  return power + (negative ? -exponent : exponent) > 0;
}

}  // namespace

void AppendUnescaped(std::string& out, std::string_view inner) {
  while (!inner.empty()) {
    const void* found = std::memchr(inner.data(), '\\', inner.size());
    std::size_t plain =
        found == nullptr ? inner.size()
                         : static_cast<std::size_t>(static_cast<const char*>(found) - inner.data());
    out.append(inner.substr(0, plain));
    inner.remove_prefix(plain);
    if (!inner.empty()) inner.remove_prefix(appendEscape(out, inner));
  }
}

double NumberValue(std::string_view text) {
  double d = 0;
  std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec == std::errc()) return d;
  double magnitude = tooLarge(text) ? std::numeric_limits<double>::infinity() : 0.0;
  return text.front() == '-' ? -magnitude : magnitude;
}

}  // namespace json
