// PKCE code challenges and random values.
#include "mcpclient/pkce.h"

#include <array>
#include <cstdint>

#include "base/base64url.h"
#include "platform/crypto.h"

namespace mcpclient {

// Turns 32 bytes, either a digest or fresh random data, into base64url text; the two functions
// share no state.
std::string PKCEChallenge(std::string_view verifier) {
  platform::SHA256Digest digest = platform::SHA256(verifier);
  return base::Base64URLEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

base::Result<std::string> RandomValue() {
  std::array<std::uint8_t, 32> bytes{};
  base::Result<void> filled = platform::RandomBytes(bytes);
  // Stops before encoding, because the array may still hold its zero fill, which would give a
  // predictable value.
  if (!filled.has_value()) return filled.error();
  return base::Base64URLEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace mcpclient
