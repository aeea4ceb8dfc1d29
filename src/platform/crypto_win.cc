// SHA-256 and random bytes from Windows's BCrypt.
#include "platform/crypto.h"

// <windows.h> first: the system headers after it build on its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <new>
#include <string>

#include "platform/scoped_handle.h"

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

// Hash objects, destroyed with BCryptDestroyHash.
struct HashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static bool IsValid(BCRYPT_HASH_HANDLE h) { return h != nullptr; }
  static void Close(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
};

using HashObject = GenericScopedHandle<HashTraits>;

// A new SHA-256 hash object; none when the system cannot make one.
HashObject newHash() {
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  BCRYPT_HASH_HANDLE h = nullptr;
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &h, nullptr, 0, nullptr, 0, 0))) {
    return HashObject();
  }
  return HashObject(h);
}

}  // namespace

SHA256Digest SHA256(std::string_view data) {
  SHA256Digest digest{};
  HashObject hash = newHash();
  // SHA-256 over memory fails only when the system cannot allocate; that is
  // out of memory like any other allocation failure.
  if (!hash.IsValid()) throw std::bad_alloc();
  while (!data.empty()) {
    ULONG chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(data.size());
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.Get(), bytes, chunk, 0))) throw std::bad_alloc();
    data.remove_prefix(chunk);
  }
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.Get(), digest.data(), digest.size(), 0))) {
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
