// SHA-256 and the system's cryptographic random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace platform {

using SHA256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `data`.
SHA256Digest SHA256(std::string_view data);

// Fills `out` from the cryptographic random source. Fails, with the source's
// own reason, when the source cannot deliver.
base::Result<void> RandomBytes(std::span<std::uint8_t> out);

}  // namespace platform
