// What the child-process runner does alike on every system.
#include "tests/support/child_process.h"

namespace testsupport {

std::optional<std::string> ChildProcess::takeLine() {
  std::size_t lf = buffer_.find('\n', scanned_);
  if (lf == std::string::npos) {
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  std::string line = buffer_.substr(0, lf);
  buffer_.erase(0, lf + 1);
  scanned_ = 0;
  return line;
}

std::string ChildProcess::takeBuffered() {
  std::string rest = std::move(buffer_);
  buffer_.clear();
  scanned_ = 0;
  return rest;
}

}  // namespace testsupport
