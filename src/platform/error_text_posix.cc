// Error texts on POSIX systems, through the thread-safe strerror_r.
#include "platform/error_text_posix.h"

#include <string.h>

#include "base/strings.h"

namespace platform::posix {
namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills buf).
[[maybe_unused]] const char* pickMessage(int rc, const char* buf) {
  return rc == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char* pickMessage(const char* text, const char*) { return text; }

}  // namespace

std::string ErrorText(int err) {
  char buf[256] = {0};
  return base::LowerFirst(pickMessage(strerror_r(err, buf, sizeof buf), buf));
}

}  // namespace platform::posix
