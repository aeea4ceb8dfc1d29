// Durations as text: the unit form of option values ("90s", "1m30s", "1.5h").
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace base {

// Parses an optional sign and one or more decimal numbers, each with an
// optional fraction and a unit (ns, us or µs, ms, s, m, h); a bare "0" is
// zero. Fails on anything else and on values beyond 64 bits of nanoseconds.
Result<Duration> ParseDuration(std::string_view s);

// The standard text form: "5m0s", "1h2m3.5s", "1.5ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace base
