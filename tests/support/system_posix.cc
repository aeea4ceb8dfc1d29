// The tests' facts about a POSIX system.
#include "tests/support/system.h"

namespace testsupport {

bool OnWindows() { return false; }
bool UnderWine() { return false; }

}  // namespace testsupport
