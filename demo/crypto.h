// Random tokens and PKCE challenges for the demo's authorization side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace demo {

// `prefix` followed by `n` bytes from the cryptographic random source in
// unpadded base64url. A server that cannot draw unpredictable tokens must
// not hand any out, so a failing source ends the process.
std::string RandomToken(std::string_view prefix, std::size_t n = 32);

// The PKCE S256 challenge of `verifier`: unpadded base64url of its SHA-256.
std::string S256Challenge(std::string_view verifier);

}  // namespace demo
