// Runs work on a thread with a small stack, as a Windows main thread has (1 MiB).
#pragma once

#include <cstddef>
#include <functional>

namespace testsupport {

// The stack of a Windows program's main thread unless its executable asks for more.
inline constexpr std::size_t kSmallStack = 1 << 20;

// Runs `work` on a new thread whose stack holds `stackBytes`, and waits for
// it. Work that overflows that stack brings the whole test program down.
// Fails the current test when the thread cannot be started.
void RunOnSmallStack(const std::function<void()>& work, std::size_t stackBytes = kSmallStack);

}  // namespace testsupport
