// Threads with a chosen stack size, on POSIX threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include "tests/support/small_stack.h"

namespace testsupport {
namespace {

// Runs the work on a new thread of the asked stack size and joins it before returning. The thread
// gets only a pointer to the caller's function object, which must therefore outlive it; the join
// sees to that.
void* runWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

void RunOnSmallStack(const std::function<void()>& work, std::size_t stackBytes) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  int started = pthread_create(&thread, &attr, runWork, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(started, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace testsupport
