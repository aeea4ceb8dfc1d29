// Random tokens and PKCE challenges on OpenSSL.
#include "demo/crypto.h"

#include <cstdlib>
#include <vector>

#include <openssl/rand.h>
#include <openssl/sha.h>

namespace demo {

std::string Base64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = byte(i) << 16;
    for (int shift : {18, 12}) out += kAlphabet[(v >> shift) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

std::string RandomToken(std::string_view prefix, std::size_t n) {
  std::vector<unsigned char> buf(n);
  // A server that cannot draw unpredictable tokens must not hand any out.
  if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) std::abort();
  return std::string(prefix) +
         Base64URL(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

std::string S256Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace demo
