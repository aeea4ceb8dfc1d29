// Result<T>: a value or an Error, named after std::expected so a later switch is mechanical.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "base/error.h"

namespace base {

// Asking for the value of an error, or the error of a success, is a
// programming fault and stops the program at once (see Misuse).
// No operator bool on purpose: a Result<bool> would read too easily as its value.
// The class is [[nodiscard]], so every call that drops one is warned about;
// functions that return a Result do not repeat the attribute.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const {
    if (v_.index() != 1) Misuse("Result::error() called on a value");
    return *std::get_if<1>(&v_);
  }

 private:
  T& checked() {
    if (v_.index() != 0) Misuse("Result::value() called on an error");
    return *std::get_if<0>(&v_);
  }

  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool has_value() const { return !e_.has_value(); }
  const Error& error() const {
    if (!e_.has_value()) Misuse("Result::error() called on a success");
    return *e_;
  }

 private:
  std::optional<Error> e_;
};

// Success of an operation that returns no value.
inline Result<void> Ok() { return {}; }

}  // namespace base
