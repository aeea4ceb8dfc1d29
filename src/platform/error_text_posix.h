// The system's error texts for the POSIX halves of the platform layer.
#pragma once

#include <string>

namespace platform::posix {

// The text for the error number `err` (an errno value), with its first
// letter in lower case unless it begins an abbreviation (base::LowerFirst):
// "no such file or directory". Safe to call from any thread.
std::string ErrorText(int err);

}  // namespace platform::posix
