// Instants: wall-clock moments to the nanosecond, with the UTC offset they were read or made in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// A calendar date and time of day with nanosecond precision and a UTC
// offset. The offset only changes how the instant is written; comparisons
// with Before, After and Equal look at the moment alone.
class Instant {
 public:
  // The zero instant, 0001-01-01T00:00:00Z, earlier than every clock reading.
  Instant() = default;

  // The wall clock's current reading, in UTC.
  static Instant Now();

  // The moment `sec` seconds plus `nsec` nanoseconds after
  // 1970-01-01T00:00:00Z, in UTC. `nsec` may lie outside [0, 1e9).
  static Instant FromUnix(std::int64_t sec, std::int64_t nsec);

  // Reads an RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, an optional fraction
  // of a second of one or more digits (digits beyond the ninth are dropped),
  // then Z or an offset +HH:MM / -HH:MM, which the instant keeps. T and Z
  // may be lower case. Fails on anything else, on out-of-range fields, on
  // dates that do not exist and on the leap second 60.
  static Result<Instant> ParseRFC3339(std::string_view text);

  // RFC 3339 in the instant's own offset: Z for offset zero, else +HH:MM;
  // the fraction with trailing zeros dropped, none on a whole second
  // ("2025-03-01T12:00:05.25Z", "2025-03-01T12:00:05Z"). Years outside
  // 0..9999 are written with as many digits as they need.
  std::string FormatRFC3339() const;

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

  // The same moment with offset zero.
  Instant UTC() const { return FromUnix(sec_, nsec_); }

  // The moment `d` later (earlier when negative), in the same offset.
  Instant Add(std::chrono::nanoseconds d) const;

  // this - earlier, clamped to the range of a 64-bit nanosecond count.
  std::chrono::nanoseconds Sub(const Instant& earlier) const;

  bool Before(const Instant& o) const {
    return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_);
  }
  bool After(const Instant& o) const { return o.Before(*this); }
  bool Equal(const Instant& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }

  std::int64_t Unix() const { return sec_; }
  std::int32_t Nanosecond() const { return nsec_; }
  std::int32_t OffsetSeconds() const { return offset_; }
  // The calendar year in the instant's own offset.
  std::int64_t Year() const;

  // Same moment and same offset: what a write and read back preserve.
  friend bool operator==(const Instant&, const Instant&) = default;

 private:
  // Seconds from 1970-01-01 to 0001-01-01, both UTC.
  static constexpr std::int64_t kZeroUnix = -62135596800;

  std::int64_t sec_ = kZeroUnix;  // since 1970-01-01T00:00:00Z
  std::int32_t nsec_ = 0;         // [0, 1e9)
  std::int32_t offset_ = 0;       // seconds east of UTC
};

}  // namespace base
