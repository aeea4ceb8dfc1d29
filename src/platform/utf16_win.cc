// UTF-8 and UTF-16 conversions and error texts on Windows.
#include "platform/utf16_win.h"

#include <windows.h>

#include <climits>

#include "base/strings.h"

namespace platform::win {

// Converts text between UTF-8 and UTF-16 and turns Windows error codes into UTF-8 messages. Widen
// and Narrow call the system twice, first without a buffer to learn the length, then to fill a
// string of that size; empty input returns early, since the system calls treat a zero length as an
// error. ErrorText passes the system's UTF-16 message through Narrow before trimming it.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS the system puts U+FFFD for malformed bytes.
  int size = utf8.size() > INT_MAX ? INT_MAX : static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int size = utf16.size() > INT_MAX ? INT_MAX : static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string ErrorText(unsigned long code, const ErrorSource& source) {
  // The system allocates the message, hence LocalFree below; inserts such as %1 stay as text
  // because no arguments are passed for them.
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // This takes no reference on the module, so there is nothing to release; a module that isn't
  // loaded gives null, leaving the system's messages alone.
  HMODULE module = source.module != nullptr ? GetModuleHandleW(source.module) : nullptr;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text != nullptr) out = Narrow(std::wstring_view(text, n));
  if (text != nullptr) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) return std::string(source.unknown) + " " + std::to_string(code);
  return base::LowerFirst(std::move(out));
}

}  // namespace platform::win
