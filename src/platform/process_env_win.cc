// Program arguments and environment variables on Windows, converted from UTF-16 to UTF-8.
#include "platform/process_env.h"

// <windows.h> first: the system headers after it build on its types.
#include <windows.h>

#include <shellapi.h>

#include "platform/utf16_win.h"

namespace platform {

std::optional<std::string> LookupEnv(std::string_view name) {
  std::wstring wideName = win::Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero is an empty value unless the system says the variable is missing.
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::Narrow(value);
    }
    value.resize(n);  // too small: n is the size needed, terminator included
  }
}

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace platform
