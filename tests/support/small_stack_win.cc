// Threads with a chosen stack size, on Windows threads.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/scoped_handle_win.h"
#include "tests/support/small_stack.h"

namespace testsupport {
namespace {

// Runs the work on a new thread and waits for it without a time limit, so that the caller's
// function object, passed by pointer, outlives its use.
DWORD WINAPI runWork(LPVOID work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

void RunOnSmallStack(const std::function<void()>& work, std::size_t stackBytes) {
  // With this flag stackBytes is the stack's reserved size; without it, it would be the size
  // committed at the start.
  platform::win::ScopedHandle thread(CreateThread(nullptr, stackBytes, runWork,
                                                  const_cast<std::function<void()>*>(&work),
                                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  ASSERT_TRUE(thread.IsValid());
  WaitForSingleObject(thread.Get(), INFINITE);
}

}  // namespace testsupport
