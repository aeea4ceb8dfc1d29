// UTF-8 and UTF-16 text, and the system's error texts, for the Windows halves of the platform
// layer.
#pragma once

#include <string>
#include <string_view>

namespace platform::win {

// `utf8` as UTF-16; each byte that is not part of valid UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// `utf16` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// Where ErrorText looks up a code, and what it says for a code it finds no text for.
struct ErrorSource {
  // A module loaded in this process whose messages are searched before the
  // system's, by file name (L"winhttp.dll"); null for the system's alone.
  const wchar_t* module = nullptr;
  // The text before the code number when neither has a text for it: "error 1234".
  const char* unknown = "error";
};

// The text for the error code `code` (a GetLastError value), with its
// trailing line break and full stop removed and its first letter in lower
// case unless it begins an abbreviation (base::LowerFirst): "the system
// cannot find the file specified".
std::string ErrorText(unsigned long code, const ErrorSource& source = {});

}  // namespace platform::win
