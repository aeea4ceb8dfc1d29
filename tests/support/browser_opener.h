// The program that a program under test starts to open an address in the user's browser, and a
// stand-in of the test's in its place.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "tests/support/program_home.h"

namespace testsupport {

// The opener is what platform::BrowserCommand names. A bare name (xdg-open
// on Linux, open on macOS) is looked up on the search path, which in a
// ProgramHome is its Bin() alone: a test puts a stand-in there and takes it
// away. A full path (rundll32 in the Windows system folder) is the system's
// own, shared by every test; a stand-in stands there only in a Wine test
// prefix, put in place by the wine_fake_browser fixture before the tests.

// Why no stand-in can take the opener's place here; nothing when one can.
std::optional<std::string> StandInOpenerUnavailable();

// Why the opener cannot be taken away from a program run in a ProgramHome
// here; nothing when it can.
std::optional<std::string> OpenerAlwaysThere();

// Where a program run in `home` finds the opener.
std::string OpenerPath(const ProgramHome& home);

// Makes the program at `program` the opener of programs run in `home`. In a
// folder of the home's, links it there; in the system's folder, checks that
// the stand-in there is a copy of `program`. Fails with the reason when it
// cannot be or is not in place.
base::Result<void> InstallStandInOpener(const ProgramHome& home, const std::string& program);

// Leaves programs run in `home` with no opener at all. Fails where
// OpenerAlwaysThere gives a reason, or when the file cannot be removed.
base::Result<void> RemoveOpener(const ProgramHome& home);

}  // namespace testsupport
