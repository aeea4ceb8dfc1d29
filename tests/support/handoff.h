// The order between a test and its own servers when a child process stands between them.
#pragma once

namespace testsupport {

// A child process asks the test's servers only after the test has started it or written to it, and
// the test sees the child's answer or end only after the server's handler has run. So what the
// test set up is in place when a handler runs, and what the handler did is done when the test
// goes on. ThreadSanitizer cannot see that order across processes; this call states it within
// this one. The child helpers call it before handing a child anything and after taking its
// output or end; the test servers call it before and after each handler.
void HandOff();

}  // namespace testsupport
