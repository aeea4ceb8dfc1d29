// A real browser for sign-in tests: Debian's chromium in headless mode, and every process it runs
// kept in hand.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "tests/support/child_process.h"

namespace testsupport {

// Headless chromium for one test, with a fresh profile for each start in a
// folder of the test's. The browser runs with no sandbox (tests run as root
// in CI), no first-run pages, GPU, QUIC, sync, component updates or
// background requests, so that it contacts nothing but the pages it is given.
//
// Each program started through StartProgram, and each browser the test
// opens, runs in a process group of its own; when the object goes it kills
// every process left in those groups (the browser's helpers included) and
// waits for them, so that nothing of the browser outlives the test.
class HeadlessBrowser {
 public:
  // Why no headless browser can run here (this system has none, or chromium
  // is not installed); nothing when one can.
  static std::optional<std::string> Unavailable();

  // `dir`: a folder for the browser's profiles and pages, made here.
  explicit HeadlessBrowser(std::string dir);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Writes at `path` (OpenerPath of a ProgramHome) a stand-in for the
  // desktop's browser opener: started with a URL, it loads the URL in this
  // browser, following redirects, and keeps the page the browser ends on for
  // OpenedPage().
  base::Result<void> WriteOpener(const std::string& path) const;

  // Starts argv[0] (a path) as ChildProcess::Start does, in a process group
  // of its own that whatever it starts (the opener, the browser) joins.
  base::Result<std::unique_ptr<ChildProcess>> StartProgram(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& env,
                                                           bool pipeErrors = false);

  // The page the opener's browser ended on (the document as the browser
  // built it, serialized), once the browser has ended. Fails when that takes
  // longer than `timeout`, with what the browser wrote on its standard error.
  base::Result<std::string> OpenedPage(std::chrono::milliseconds timeout) const;

  // Loads `url` in this browser, following redirects, and returns the page it
  // ends on, as OpenedPage does. Fails when the browser cannot start, fails,
  // or takes longer than `timeout`.
  base::Result<std::string> Open(const std::string& url, std::chrono::milliseconds timeout);

 private:
  // Kills what is left of process groups `groups`, and of the helpers of
  // the browsers in them, waits for them and forgets the groups.
  void endGroups(std::vector<int> groups);

  std::string dir_;
  std::vector<int> groups_;  // the process groups still to end
  bool wasSubreaper_ = false;
  int opened_ = 0;  // browsers started by Open, each with a profile of its own
};

}  // namespace testsupport
