// Starting other programs without waiting for them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

// Starts `argv[0]` with the rest of `argv` as its arguments, each handed
// over as one argument: no shell reads them, so no text in them can change
// what runs. A name without a directory is looked up on the executable
// search path; a full path is started as it is. Its standard streams are the
// null device, it inherits no other descriptor or handle of this process (so
// a browser that keeps running holds none of our sockets or files), and it
// starts with default signal handling. Returns once the program has started;
// it is never waited for, and leaves no zombie behind. The error is the
// failure to start: `start "name": <reason>`.
base::Result<void> StartDetached(const std::vector<std::string>& argv);

// The command that opens `url` in the user's default browser: "xdg-open"
// and the URL on Linux and other Unix systems, "open" and the URL on macOS,
// and on Windows rundll32.exe by its full path in the system folder with
// "url.dll,FileProtocolHandler" and the URL.
std::vector<std::string> BrowserCommand(const std::string& url);

}  // namespace platform
