// The tests' facts about a Windows system.
#include <windows.h>

#include "tests/support/system.h"

namespace testsupport {

bool OnWindows() { return true; }

bool UnderWine() {
  // Wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testsupport
