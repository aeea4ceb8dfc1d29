// Instants: calendar arithmetic and the RFC 3339 text form.
#include "base/instant.h"

#include <cstdio>
#include <limits>

#include "base/strings.h"

namespace base {
namespace {

// Converts between calendar text and a count of seconds since 1970 plus nanoseconds. Parsing
// checks the fields, turns the date into a day number and subtracts the offset; formatting adds
// the offset back and reverses the steps. The seconds are always UTC, and the offset is carried
// beside them only for display.
constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero, so a quotient with a remainder and differing signs is lowered
  // by one: -1 / 86400 gives -1, the day before the epoch.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end of the year.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this gives
  // 145999 / 365 = 399; without the last term it would give 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0: doy 306 gives mp 10, which becomes January 1 of the following
  // year.
  std::int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly `n` decimal digits at `pos`; -1 when they are not all digits.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Reads ".ddd…" at `pos` into nanoseconds and moves `pos` past it.
bool parseFraction(std::string_view s, std::size_t& pos, std::int32_t& nsec) {
  // No fraction is a success and leaves nsec as the caller set it.
  if (pos >= s.size() || s[pos] != '.') return true;
  std::size_t start = ++pos;
  std::int64_t scale = kNanosPerSecond;
  nsec = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Each digit is worth a tenth of the one before: ".25" adds 200000000 and 50000000. After nine
    // digits scale is 1 and further digits are only stepped over.
    if (scale > 1) {
      scale /= 10;
      nsec += static_cast<std::int32_t>((s[pos] - '0') * scale);
    }
    ++pos;
  }
  return pos > start;
}

// Reads the zone designator that must end the text: Z or ±HH:MM.
bool parseOffset(std::string_view z, std::int32_t& offset) {
  if (z == "Z" || z == "z") {
    offset = 0;
    return true;
  }
  // The length is tested first so that the indexing stays inside the text.
  if (z.size() != 6 || (z[0] != '+' && z[0] != '-') || z[3] != ':') return false;
  int h = digits(z, 1, 2), m = digits(z, 4, 2);
  if (!inRange(h, 0, 23) || !inRange(m, 0, 59)) return false;
  offset = (h * 3600 + m * 60) * (z[0] == '-' ? -1 : 1);
  return true;
}

}  // namespace

Instant Instant::Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return FromUnix(0, ns.count());
}

Instant Instant::FromUnix(std::int64_t sec, std::int64_t nsec) {
  Instant t;
  // Flooring keeps nsec_ in [0, 1e9) for negative input too: FromUnix(0, -1) is second -1 with
  // 999999999 nanoseconds.
  t.sec_ = sec + floorDiv(nsec, kNanosPerSecond);
  t.nsec_ = static_cast<std::int32_t>(nsec - floorDiv(nsec, kNanosPerSecond) * kNanosPerSecond);
  t.offset_ = 0;
  return t;
}

Result<Instant> Instant::ParseRFC3339(std::string_view text) {
  auto fail = [&] { return NewError("not an RFC 3339 date-time: " + Quote(text)); };
  const std::string_view s = text;
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Nineteen characters of date and time and at least one of zone; the length must be tested
  // before the separators are indexed.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return fail();
  }
  // A field that was not all digits is -1 and fails here. The month is checked before daysInMonth
  // uses it as an array index.
  if (year < 0 || !inRange(month, 1, 12) || !inRange(day, 1, daysInMonth(year, month)) ||
      !inRange(hour, 0, 23) || !inRange(minute, 0, 59) || !inRange(second, 0, 59)) {
    return fail();
  }
  std::size_t pos = 19;
  std::int32_t nsec = 0, offset = 0;
  if (!parseFraction(s, pos, nsec) || !parseOffset(s.substr(pos), offset)) return fail();
  std::int64_t local =
      daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // 12:00 at +02:00 is 10:00 UTC, so the offset is subtracted. FromUnix sets offset zero, hence
  // the assignment after it.
  Instant t = FromUnix(local - offset, nsec);
  t.offset_ = offset;
  return t;
}

std::string Instant::FormatRFC3339() const {
  std::int64_t local = sec_ + offset_;
  std::int64_t days = floorDiv(local, kSecondsPerDay);
  std::int64_t secOfDay = local - days * kSecondsPerDay;
  CivilDate date = civilFromDays(days);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                static_cast<int>(secOfDay % 60));
  std::string out = buf;
  if (nsec_ != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(nsec_));
    std::string frac = buf;
    // nsec_ is not zero here, so a digit always remains after the point: ".050000000" becomes
    // ".05".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += frac;
  }
  if (offset_ == 0) return out + "Z";
  int abs = offset_ < 0 ? -offset_ : offset_;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return out + buf;
}

Instant Instant::Add(std::chrono::nanoseconds d) const {
  // Only the remainder below a second goes through the nanoseconds, so the sum cannot overflow;
  // whole seconds are added after. Adding -1.5s to a whole second lowers sec_ by 2 and leaves
  // nsec_ at 500000000.
  Instant t = FromUnix(sec_, static_cast<std::int64_t>(nsec_) + d.count() % kNanosPerSecond);
  t.sec_ += d.count() / kNanosPerSecond;
  t.offset_ = offset_;
  return t;
}

std::chrono::nanoseconds Instant::Sub(const Instant& earlier) const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t secs = sec_ - earlier.sec_;
  std::int64_t nanos = static_cast<std::int64_t>(nsec_) - earlier.nsec_;  // (-1e9, 1e9)
  if (secs > kMax / kNanosPerSecond) return std::chrono::nanoseconds(kMax);
  if (secs < kMin / kNanosPerSecond) return std::chrono::nanoseconds(kMin);
  std::int64_t total = secs * kNanosPerSecond;
  // Compares before adding, because signed overflow is undefined.
  if (nanos > 0 && total > kMax - nanos) return std::chrono::nanoseconds(kMax);
  if (nanos < 0 && total < kMin - nanos) return std::chrono::nanoseconds(kMin);
  return std::chrono::nanoseconds(total + nanos);
}

std::int64_t Instant::Year() const {
  // The offset can change the year: 2025-01-01T00:30:00+01:00 gives 2025, though in UTC it is
  // still 2024.
  return civilFromDays(floorDiv(sec_ + offset_, kSecondsPerDay)).year;
}

}  // namespace base
