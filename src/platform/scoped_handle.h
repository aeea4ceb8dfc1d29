// Owners of system handles: one template, parameterised by how its kind of handle is closed.
#pragma once

#include <utility>

namespace platform {

// Owns one handle of the kind `Traits` describes and closes it when
// destroyed, reset or assigned over; moving it moves the ownership. Traits
// give the handle type, whether a value is a handle at all, the closer, and
// optionally the value that stands for none (Handle() when they give none;
// a descriptor's is -1, since 0 is a descriptor):
//   struct Traits {
//     using Handle = ...;
//     static bool IsValid(Handle h);
//     static void Close(Handle h);
//     static Handle None();  // optional
//   };
// Each system's traits live beside its code: scoped_handle_posix.h,
// scoped_handle_win.h.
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
  void Reset(Handle h = None()) {
    Handle old = std::exchange(h_, h);
    if (Traits::IsValid(old)) Traits::Close(old);
  }

  // The handle, which the caller now owns; none is left here.
  [[nodiscard]] Handle Release() { return std::exchange(h_, None()); }

  static Handle None() {
    if constexpr (requires { Traits::None(); }) {
      return Traits::None();
    } else {
      return Handle();
    }
  }

 private:
  Handle h_ = None();
};

}  // namespace platform
