// Process-wide memory settings for allocators with nothing to set: the system's own choices stand.
#include "platform/memory.h"

namespace platform {

void RetainFreedMemory() {}

}  // namespace platform
