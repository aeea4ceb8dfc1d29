// A real browser for sign-in tests (Windows): none; Debian's chromium runs on Linux alone.
#include "tests/support/headless_browser.h"

#include "base/error.h"

namespace testsupport {
namespace {

// The one error that every Result-returning member here gives back: each ignores its arguments and
// starts, writes and opens nothing, so a caller gets a plain failure, not a crash.
base::Error none() { return base::NewError("no headless browser on Windows"); }

}  // namespace

// Holds a reason whatever the state, so a caller can learn it before constructing a browser.
std::optional<std::string> HeadlessBrowser::Unavailable() {
  return "the Windows build has no headless browser: the real-browser sign-in runs with Debian's "
         "chromium, on Linux";
}

HeadlessBrowser::HeadlessBrowser(std::string dir) : dir_(std::move(dir)) {}

HeadlessBrowser::~HeadlessBrowser() = default;

base::Result<void> HeadlessBrowser::WriteOpener(const std::string&) const { return none(); }

base::Result<std::unique_ptr<ChildProcess>> HeadlessBrowser::StartProgram(
    const std::vector<std::string>&, const std::vector<std::string>&, bool) {
  return none();
}

base::Result<std::string> HeadlessBrowser::OpenedPage(std::chrono::milliseconds) const {
  return none();
}

base::Result<std::string> HeadlessBrowser::Open(const std::string&, std::chrono::milliseconds) {
  return none();
}

// Nothing to end: StartProgram never starts a process here.
void HeadlessBrowser::endGroups(std::vector<int>) {}

}  // namespace testsupport
