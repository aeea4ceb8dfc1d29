// Owners of POSIX descriptors and directory streams: the closers of each kind, for
// GenericScopedHandle.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "platform/scoped_handle.h"

namespace platform::posix {

// File descriptors, closed with close; -1 is none (0 is standard input).
struct FdTraits {
  using Handle = int;
  static int None() { return -1; }
  static bool IsValid(int fd) { return fd >= 0; }
  static void Close(int fd) { ::close(fd); }
};

using ScopedFd = GenericScopedHandle<FdTraits>;

// Directory streams opened with opendir, closed with closedir.
struct DirTraits {
  using Handle = DIR*;
  static bool IsValid(DIR* dir) { return dir != nullptr; }
  static void Close(DIR* dir) { ::closedir(dir); }
};

using ScopedDir = GenericScopedHandle<DirTraits>;

}  // namespace platform::posix
