// What a test can see inside running processes on systems without Linux's /proc: nothing.
#include "tests/support/process_view.h"

namespace testsupport {

std::optional<std::string> ProcessViewUnavailable() {
  return "this system has no /proc, through which a test sees what another process holds";
}

std::string ShellSelfReport() { return ""; }

std::vector<int> ChildrenNamed(int, std::string_view) { return {}; }

}  // namespace testsupport
