// Error construction and chain lookup.
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace base {

// Builds errors as immutable nodes linked to their causes. A wrapping renders the cause's text
// into its own message and shares the cause's node, so a lookup can follow the links back to the
// original.
void Misuse(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

Error::Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {
  // Tests the member, since the parameter is already empty after the move.
  if (node_ == nullptr) Misuse("base::Error made without a node");
}

Error NewError(std::string message) {
  return Error(std::make_shared<const ErrorNode>(std::move(message), nullptr));
}

Error Wrap(std::string_view context, const Error& cause) {
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return WrapWithMessage(std::move(message), cause);
}

Error WrapWithMessage(std::string message, const Error& cause) {
  return Error(std::make_shared<const ErrorNode>(std::move(message), cause.Shared()));
}

bool Is(const Error& e, const Error& sentinel) {
  for (const ErrorNode* n = e.Node(); n != nullptr; n = n->Cause().get()) {
    // Compares node addresses, so an error with the same text is no match.
    if (n == sentinel.Node()) return true;
  }
  return false;
}

}  // namespace base
