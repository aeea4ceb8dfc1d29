// Owners of Windows handles: the closers of each kind, for GenericScopedHandle.
#pragma once

#include <windows.h>

#include "platform/scoped_handle.h"

namespace platform::win {

// Handles closed with CloseHandle: files, pipes, processes, threads, events.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};

using ScopedHandle = GenericScopedHandle<KernelHandleTraits>;

// Modules loaded with LoadLibrary, given back with FreeLibrary.
struct ModuleTraits {
  using Handle = HMODULE;
  static bool IsValid(HMODULE h) { return h != nullptr; }
  static void Close(HMODULE h) { FreeLibrary(h); }
};

using ScopedModule = GenericScopedHandle<ModuleTraits>;

// Directory searches begun with FindFirstFileW, ended with FindClose.
struct FindTraits {
  using Handle = HANDLE;
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { FindClose(h); }
};

using ScopedFind = GenericScopedHandle<FindTraits>;

}  // namespace platform::win
