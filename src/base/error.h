// Error values: a message, an optional wrapped cause, found by identity or type.
//
// Exceptions: no operation lets one escape. The libraries used report their
// failures as values (Boost.JSON and Boost.URL through error codes, libcurl
// through codes, the random source through platform::RandomBytes), so the
// only exceptions that can arise are allocation failure (std::bad_alloc) and
// a thread the system cannot start (std::thread throws std::system_error).
// Code that starts a thread catches the latter where it starts it and
// returns an error; allocation failure is caught in main alone, which then
// prints "out of memory" and ends with status 1, since nothing can be
// trusted to continue after it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace base {

// One link of an error chain. Typed errors (an OAuth error, say) derive from
// it; plain errors and wrappings use it as it is.
class ErrorNode {
 public:
  ErrorNode(std::string message, std::shared_ptr<const ErrorNode> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  virtual ~ErrorNode() = default;

  // The whole rendered text, causes included.
  const std::string& Message() const { return message_; }
  const std::shared_ptr<const ErrorNode>& Cause() const { return cause_; }

 private:
  std::string message_;
  std::shared_ptr<const ErrorNode> cause_;
};

// An immutable error that shares its cause chain; copies are cheap and keep
// identity, so a sentinel made once can be recognised wherever it travels.
class [[nodiscard]] Error {
 public:
  // `node` must not be null: an error without a node is a programming fault
  // and stops the program at once.
  explicit Error(std::shared_ptr<const ErrorNode> node);

  const std::string& Message() const { return node_->Message(); }
  const ErrorNode* Node() const { return node_.get(); }
  const std::shared_ptr<const ErrorNode>& Shared() const { return node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// Misuse of an error or a result (a null error, the value of an error, the
// error of a success) is a programming fault: it stops the program at once
// with `what` on standard error, in every build type, the way a failed
// assertion does, so the fault shows where it happens.
[[noreturn]] void Misuse(const char* what);

// A new error with the given text; every call makes a distinct value.
Error NewError(std::string message);

// "context: cause", keeping the cause reachable for Is and As.
Error Wrap(std::string_view context, const Error& cause);

// A wrapping whose whole text is given: for messages where the cause's text
// does not simply follow ": " ("%w; run %s again").
Error WrapWithMessage(std::string message, const Error& cause);

// Builds a typed error: T derives from ErrorNode.
template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// True when `sentinel` is `e` or any error that `e` wraps.
bool Is(const Error& e, const Error& sentinel);

// The first error of type T in the chain of `e`, or nullptr.
template <class T>
const T* As(const Error& e) {
  for (const ErrorNode* n = e.Node(); n != nullptr; n = n->Cause().get()) {
    if (auto* t = dynamic_cast<const T*>(n)) return t;
  }
  return nullptr;
}

}  // namespace base
