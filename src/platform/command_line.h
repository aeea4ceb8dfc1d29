// Windows command lines: the one text in which a started program receives all its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `arg` written so that a program splitting its command line by the rules of
// Microsoft's C runtime (and CommandLineToArgvW) reads it back as exactly one
// argument: quoted when it is empty or holds white space or a quotation mark,
// with a quotation mark and the backslashes before one escaped.
std::string QuoteArgument(std::string_view arg);

// The arguments, each quoted as QuoteArgument does, separated by spaces.
std::string JoinCommandLine(const std::vector<std::string>& argv);

}  // namespace platform
