// Sets or clears an environment variable for the life of an object (Windows).
#include <windows.h>

#include <cstdlib>

#include "platform/utf16_win.h"
#include "tests/support/scoped_env.h"

namespace testsupport {
namespace {

std::optional<std::string> get(const std::string& name) {
  std::wstring wide = platform::win::Widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), n));
  return platform::win::Narrow(value);
}

// The C runtime keeps a copy of the environment (getenv reads it), the system another
// (GetEnvironmentVariable, and child processes): both are set.
void set(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wideName = platform::win::Widen(name);
  std::wstring wideValue = value ? platform::win::Widen(*value) : L"";
  _wputenv_s(wideName.c_str(), wideValue.c_str());
  SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(get(name_)) {
  set(name_, value);
}

ScopedEnv::~ScopedEnv() { set(name_, old_); }

}  // namespace testsupport
