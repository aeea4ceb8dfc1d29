// Owners of Windows handles: one template, parameterised by how its kind of handle is closed.
#pragma once

#include <windows.h>

#include <utility>

namespace platform::win {

// Owns one handle of the kind `Traits` describes and closes it when
// destroyed, reset or assigned over; moving it moves the ownership. Traits
// give the handle type, whether a value is a handle at all (the system's
// functions return null or INVALID_HANDLE_VALUE for none) and the closer:
//   struct Traits {
//     using Handle = ...;
//     static bool IsValid(Handle h);
//     static void Close(Handle h);
//   };
template <class Traits>
class GenericScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  GenericScopedHandle() = default;
  explicit GenericScopedHandle(Handle h) : h_(h) {}
  GenericScopedHandle(GenericScopedHandle&& other) noexcept : h_(other.Release()) {}
  GenericScopedHandle& operator=(GenericScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~GenericScopedHandle() { Reset(); }
  GenericScopedHandle(const GenericScopedHandle&) = delete;
  GenericScopedHandle& operator=(const GenericScopedHandle&) = delete;

  bool IsValid() const { return Traits::IsValid(h_); }
  Handle Get() const { return h_; }

  // Closes the handle held, if any, and holds `h` instead.
  void Reset(Handle h = Handle()) {
    Handle old = std::exchange(h_, h);
    if (Traits::IsValid(old)) Traits::Close(old);
  }

  // The handle, which the caller now owns; none is left here.
  [[nodiscard]] Handle Release() { return std::exchange(h_, Handle()); }

 private:
  Handle h_ = Handle();
};

// Handles closed with CloseHandle: files, pipes, processes, threads, events.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};

using ScopedHandle = GenericScopedHandle<KernelHandleTraits>;

// Modules loaded with LoadLibrary, given back with FreeLibrary.
struct ModuleTraits {
  using Handle = HMODULE;
  static bool IsValid(HMODULE h) { return h != nullptr; }
  static void Close(HMODULE h) { FreeLibrary(h); }
};

using ScopedModule = GenericScopedHandle<ModuleTraits>;

}  // namespace platform::win
