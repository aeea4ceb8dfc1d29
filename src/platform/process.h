// Starting other programs without waiting for them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

// Starts `argv[0]`, found on the executable search path, with the rest of
// `argv` as its arguments, each handed over as one argument: no shell reads
// them, so no text in them can change what runs. Its standard streams are
// the null device and it starts with default signal handling. Returns once
// the program has started; it is never waited for, and leaves no zombie
// behind. The error is the failure to start: `start "name": <reason>`.
[[nodiscard]] base::Result<void> StartDetached(const std::vector<std::string>& argv);

// The command that opens `url` in the user's default browser: "xdg-open"
// and the URL on Linux and other Unix systems, "open" and the URL on macOS,
// "rundll32" with "url.dll,FileProtocolHandler" and the URL on Windows.
std::vector<std::string> BrowserCommand(const std::string& url);

}  // namespace platform
