// Unpadded base64url, the alphabet that URL-safe random values and digests are written in.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `bytes` in base64url (RFC 4648 section 5: A-Z, a-z, 0-9, "-", "_") without
// "=" padding: 32 bytes give 43 characters.
std::string Base64URLEncode(std::string_view bytes);

}  // namespace base
