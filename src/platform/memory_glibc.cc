// Process-wide memory settings for glibc's allocator (chosen by the build where glibc is the C library).
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void RetainFreedMemory() {
  // Blocks up to 32 MiB (the allocator's largest setting) come from the heap
  // rather than from mappings that are returned on every free, and the heap
  // keeps up to 64 MiB of free space before giving it back.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace platform
