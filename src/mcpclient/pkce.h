// PKCE code challenges and the random values a sign-in is made of.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace mcpclient {

// The S256 code challenge of `verifier`: the SHA-256 digest of its bytes in
// unpadded base64url, 43 characters.
std::string PKCEChallenge(std::string_view verifier);

// 32 bytes from the cryptographic random source in unpadded base64url: 43
// characters of A-Z, a-z, 0-9, "-" and "_". Serves as code verifier and as
// state. Fails with the random source's error, unchanged.
base::Result<std::string> RandomValue();

}  // namespace mcpclient
