// Parsing and formatting of durations in their unit form.
#include "base/duration.h"

#include <cstdint>
#include <optional>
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
      {"ns", 1},       {"us", 1000},         {"\xC2\xB5s", 1000},   {"\xCE\xBCs", 1000},
      {"ms", 1000000}, {"s", 1000000000ULL}, {"m", 60000000000ULL}, {"h", 3600000000000ULL},
  };
  for (const auto& [name, value] : units) {
    if (name == u) return value;
  }
  return 0;
}

// The leading unit name as its length in nanoseconds, consumed; 0 when
// there is no known unit.
std::uint64_t leadingUnit(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
  std::uint64_t unit = unitOf(s.substr(0, i));
  s.remove_prefix(i);
  return unit;
}

// The leading component, a number with an optional fraction and its unit,
// in nanoseconds; nothing when it is malformed or beyond 1<<63.
std::optional<std::uint64_t> leadingComponent(std::string_view& s) {
  if (s.front() != '.' && !isDigit(s.front())) return std::nullopt;
  std::size_t before = s.size();
  std::uint64_t v = 0;
  if (!leadingInt(s, v)) return std::nullopt;
  bool pre = before != s.size();  // digits before the point
  std::uint64_t f = 0;
  double scale = 1;
  bool post = false;  // digits after it
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    std::size_t fracBefore = s.size();
    leadingFraction(s, f, scale);
    post = fracBefore != s.size();
  }
  if (!pre && !post) return std::nullopt;
  std::uint64_t unit = leadingUnit(s);
  if (unit == 0 || v > kMaxMagnitude / unit) return std::nullopt;
  v *= unit;
  if (f > 0) {
    v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
    if (v > kMaxMagnitude) return std::nullopt;
  }
  return v;
}

// Builds text from its end backwards, as durations are written smallest unit first.
class BackWriter {
 public:
  void Char(char c) { buf_[--w_] = c; }
  void Text(std::string_view t) {
    for (auto it = t.rbegin(); it != t.rend(); ++it) Char(*it);
  }
  void Int(std::uint64_t v) {
    do {
      Char(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v > 0);
  }
  // Writes prec fraction digits of v with trailing zeros left out; returns v without them.
  std::uint64_t Fraction(std::uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      std::uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) Char(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) Char('.');
    return v;
  }
  std::string Str() const { return std::string(buf_ + w_, buf_ + sizeof buf_); }

 private:
  char buf_[40];
  std::size_t w_ = sizeof buf_;
};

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
    std::optional<std::uint64_t> v = leadingComponent(s);
    if (!v || *v > kMaxMagnitude - total) return invalid(orig);
    total += *v;
  }
  if (neg) return Duration(static_cast<std::int64_t>(0 - total));
  if (total > kMaxMagnitude - 1) return invalid(orig);
  return Duration(static_cast<std::int64_t>(total));
}

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  BackWriter w;
  if (u == 0) return "0s";
  if (u < 1000000000ULL) {
    int prec = 6;
    if (u < 1000) {
      prec = 0, w.Text("ns");
    } else if (u < 1000000) {
      prec = 3, w.Text("\xC2\xB5s");
    } else {
      w.Text("ms");
    }
    w.Int(w.Fraction(u, prec));
  } else {
    w.Char('s');
    u = w.Fraction(u, 9);
    w.Int(u % 60);
    u /= 60;
    if (u > 0) {
      w.Char('m');
      w.Int(u % 60);
      u /= 60;
      if (u > 0) {
        w.Char('h');
        w.Int(u);
      }
    }
  }
  if (neg) w.Char('-');
  return w.Str();
}

}  // namespace base
