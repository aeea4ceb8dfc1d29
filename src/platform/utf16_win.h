// UTF-8 and UTF-16 text, and the system's error texts, for the Windows halves of the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace platform::win {

// `utf8` as UTF-16; each byte that is not part of valid UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// `utf16` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The system's text for the error code `code` (a GetLastError value), with
// its trailing line break and full stop removed and its first letter in
// lower case: "the system cannot find the file specified".
std::string ErrorText(unsigned long code);

}  // namespace platform::win
