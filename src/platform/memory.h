// Process-wide memory settings.
#pragma once

namespace platform {

// Keeps large freed blocks in the process for reuse, and backs them with
// large pages where the system offers them. The bridge handles messages of up
// to 8 MiB one after another; fresh pages from the system for each one, or
// 4 KiB pages faulted in one by one for the first, would cost more than the
// message's own work. Set for glibc's allocator; elsewhere the allocator's own
// policy stands and this does nothing.
void RetainFreedMemory();

}  // namespace platform
