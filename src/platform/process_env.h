// The program's arguments and environment variables: the one place the process reads them, as
// UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Looks an environment variable up by name: its value, or nullopt when it is
// not set. A variable set to the empty text is set. Code that reads the
// environment takes one of these, so tests can hand in a fake environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, as UTF-8 text. On POSIX systems the value's
// bytes as they are (UTF-8 by convention); on Windows, where the environment
// is UTF-16, the value converted to UTF-8 (an unpaired surrogate becomes
// U+FFFD).
std::optional<std::string> LookupEnv(std::string_view name);

// The program's arguments after the program name, as UTF-8 text; `argc` and
// `argv` are main's. On POSIX systems argv's bytes as they are. On Windows
// argv is in the ANSI code page and may have lost characters, so it is not
// used: the UTF-16 command line of the process is split by the system's own
// rules and converted to UTF-8 instead.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
