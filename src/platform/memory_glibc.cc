// Process-wide memory settings for glibc's allocator (chosen by the build where glibc is the C
// library).
#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kLargePage = 2 * kMiB;
// Address space taken at the top of the heap for the large buffers of 8 MiB messages (the line
// read, the request, the reply): never touched unless used, so it costs no memory.
constexpr std::size_t kLargeBufferSpace = 64 * kMiB;
// Kept on small pages above what the heap held at start, for everything a run allocates that is
// not a large message: a run that sees none never touches a large page.
constexpr std::size_t kSmallRoom = 2 * kMiB;

std::uintptr_t alignUp(std::uintptr_t p) { return (p + kLargePage - 1) & ~(kLargePage - 1); }
std::uintptr_t alignDown(std::uintptr_t p) { return p & ~(kLargePage - 1); }

// The first touch of each 4 KiB page costs a fault, and on a virtual machine the 8,000 or so
// faults of a first 8 MiB message cost more than 100 ms of CPU. Large pages there fault in
// 2 MiB at a time. The heap is grown once to hold the space, since what it grows by later
// would not carry the advice.
void adviseLargePagesForLargeBuffers() {
  auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  mallopt(M_TOP_PAD, static_cast<int>(kLargeBufferSpace));
  // More than the heap's free top holds, less than the mapping threshold: the heap grows.
  // Volatile, or the compiler drops an allocation that is never used.
  void* volatile probe = malloc(kMiB);
  free(probe);
  mallopt(M_TOP_PAD, 128 * 1024);  // the allocator's default again
  auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (before == static_cast<std::uintptr_t>(-1) || after <= before) return;
  std::uintptr_t from = alignUp(before + kSmallRoom), to = alignDown(after);
  // Without the advice (a kernel without large pages) the buffers use small pages as before.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

void RetainFreedMemory() {
  // Blocks up to 32 MiB (the allocator's largest setting) come from the heap rather than from
  // mappings that are returned on every free, and the heap keeps its large-buffer space and up
  // to 64 MiB of freed blocks above it before giving any back.
  mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBufferSpace + 64 * kMiB));
  adviseLargePagesForLargeBuffers();
}

}  // namespace platform
