// SHA-256 and random bytes from Windows's BCrypt.
#include "platform/crypto.h"

// <windows.h> first: the system headers after it build on its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <new>
#include <string>

namespace platform {
namespace {

std::string statusText(NTSTATUS status) {
  char text[32];
  std::snprintf(text, sizeof text, "NTSTATUS 0x%08lx", static_cast<unsigned long>(status));
  return text;
}

// The SHA-256 provider, opened once for the life of the process.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    }
    return h;
  }();
  return provider;
}

// A hash object destroyed with its holder.
struct HashObject {
  BCRYPT_HASH_HANDLE h = nullptr;
  ~HashObject() {
    if (h != nullptr) BCryptDestroyHash(h);
  }
};

}  // namespace

SHA256Digest SHA256(std::string_view data) {
  SHA256Digest digest{};
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  HashObject hash;
  // SHA-256 over memory fails only when the system cannot allocate; that is
  // out of memory like any other allocation failure.
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash.h, nullptr, 0, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
  while (!data.empty()) {
    ULONG chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(data.size());
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.h, bytes, chunk, 0))) throw std::bad_alloc();
    data.remove_prefix(chunk);
  }
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.h, digest.data(), digest.size(), 0))) {
    throw std::bad_alloc();
  }
  return digest;
}

base::Result<void> RandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ULONG chunk = out.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(out.size());
    NTSTATUS status = BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return base::NewError("read random bytes: " + statusText(status));
    out = out.subspan(chunk);
  }
  return base::Ok();
}

}  // namespace platform
