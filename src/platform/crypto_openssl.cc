// SHA-256 and random bytes from OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <climits>
#include <new>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace platform {
namespace {

// The reason OpenSSL filed for its last failure on this thread.
std::string lastOpenSSLError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

SHA256Digest SHA256(std::string_view data) {
  SHA256Digest digest{};
  unsigned int size = 0;
  // SHA-256 over memory fails only when the library cannot allocate; that
  // is out of memory like any other allocation failure.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

base::Result<void> RandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    int chunk = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    if (RAND_bytes(out.data(), chunk) != 1) {
      return base::NewError("read random bytes: " + lastOpenSSLError());
    }
    out = out.subspan(static_cast<std::size_t>(chunk));
  }
  return base::Ok();
}

}  // namespace platform
