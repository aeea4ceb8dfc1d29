// What a test can see inside running processes, where the system shows it: Linux's /proc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Why this system shows a test nothing of what other processes hold (their
// descriptors, ignored signals, parents and names); nothing where it does.
// A test that needs these skips with the reason.
std::optional<std::string> ProcessViewUnavailable();

// A command for a POSIX shell script that prints what the shell running the
// script holds, whatever it is redirected to itself: where its standard
// input, output and error lead, one path a line, then the signals it ignores
// as a hexadecimal mask (bit N-1 for signal N). It names its tools by their
// full paths, so it needs no search path. Empty where ProcessViewUnavailable
// gives a reason.
std::string ShellSelfReport();

// The processes whose parent is `parent` and whose name begins with
// `prefix`. Empty where ProcessViewUnavailable gives a reason.
std::vector<int> ChildrenNamed(int parent, std::string_view prefix);

}  // namespace testsupport
