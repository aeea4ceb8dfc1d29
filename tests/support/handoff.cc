// A mutex that orders a test's steps and its servers' handlers.
#include "tests/support/handoff.h"

#include <mutex>

namespace testsupport {

// Taking and releasing one mutex orders everything before the release in one thread before
// everything after the next acquire in another.
void HandOff() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
}

}  // namespace testsupport
