// Parsing and formatting of durations in their unit form.
#include "base/duration.h"

#include <cstdint>
#include <utility>

namespace base {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error invalid(std::string_view orig) {
  return NewError("invalid duration \"" + std::string(orig) + "\"");
}

// Leading digits as an integer; false on overflow.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  while (!s.empty() && isDigit(s.front())) {
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s.front() - '0');
    if (x > kMaxMagnitude) return false;
    s.remove_prefix(1);
  }
  return true;
}

// Leading fraction digits; digits past 63 bits are read but ignored.
void leadingFraction(std::string_view& s, std::uint64_t& f, double& scale) {
  f = 0;
  scale = 1;
  bool overflow = false;
  while (!s.empty() && isDigit(s.front())) {
    std::uint64_t c = static_cast<std::uint64_t>(s.front() - '0');
    s.remove_prefix(1);
    if (overflow) continue;
    if (f > (kMaxMagnitude - 1) / 10 || f * 10 + c > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    f = f * 10 + c;
    scale *= 10;
  }
}

std::uint64_t unitOf(std::string_view u) {
  static const std::pair<std::string_view, std::uint64_t> units[] = {
      {"ns", 1},           {"us", 1000},         {"\xC2\xB5s", 1000}, {"\xCE\xBCs", 1000},
      {"ms", 1000000},     {"s", 1000000000ULL}, {"m", 60000000000ULL},
      {"h", 3600000000000ULL},
  };
  for (const auto& [name, value] : units) {
    if (name == u) return value;
  }
  return 0;
}

// Writes the fraction digits of v (prec of them, trailing zeros left out)
// in front of `out`, and returns v without them.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return invalid(orig);
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (s.front() != '.' && !isDigit(s.front())) return invalid(orig);
    std::size_t before = s.size();
    std::uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid(orig);
    bool pre = before != s.size();
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      std::size_t fracBefore = s.size();
      leadingFraction(s, f, scale);
      post = fracBefore != s.size();
    }
    if (!pre && !post) return invalid(orig);
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    std::uint64_t unit = unitOf(s.substr(0, i));
    if (unit == 0) return invalid(orig);
    s.remove_prefix(i);
    if (v > kMaxMagnitude / unit) return invalid(orig);
    v *= unit;
    if (f > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return invalid(orig);
    }
    total += v;
    if (total > kMaxMagnitude) return invalid(orig);
  }
  if (neg) return Duration(static_cast<std::int64_t>(0 - total));
  if (total > kMaxMagnitude - 1) return invalid(orig);
  return Duration(static_cast<std::int64_t>(total));
}

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    if (u < 1000) {
      prec = 0, out = "ns";
    } else if (u < 1000000) {
      prec = 3, out = "\xC2\xB5s";
    } else {
      prec = 6, out = "ms";
    }
    u = prependFraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

}  // namespace base
