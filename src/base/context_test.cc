// Tests for cancellation contexts: cancel, deadlines, and the hooks that cancellation runs.
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/wait.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// The cancel comes once the waiter is blocked: one that came first would
// find the context done at once, and no wake-up would be tested.
TEST(ContextTest, CancelWakesWaiterAndRunsHooks) {
  auto ctx = Context::WithCancel(Context::Background());
  auto child = Context::WithTimeout(ctx, 1h);
  std::atomic<int> hooks = 0;
  CancelHook hook = child->AddCancelHook([&] { ++hooks; });
  EXPECT_EQ(child->WaitersForTesting(), 0);
  bool sawWaiter = false;
  std::thread canceller([&] {
    sawWaiter = testsupport::Eventually([&] { return child->WaitersForTesting() == 1; }, 10s);
    ctx->Cancel();
  });
  auto start = Clock::now();
  EXPECT_TRUE(child->WaitUntil(Clock::now() + 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  canceller.join();
  EXPECT_TRUE(sawWaiter);
  EXPECT_EQ(child->WaitersForTesting(), 0);
  EXPECT_EQ(hooks, 1);
  ASSERT_TRUE(child->Err().has_value());
  EXPECT_TRUE(Is(*child->Err(), ErrCanceled()));
}

TEST(ContextTest, HookAddedToAnEndedContextRunsAtOnce) {
  // Cancelled directly, through a parent, or before the child was made.
  auto cancelled = Context::WithCancel(Context::Background());
  cancelled->Cancel();
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  parent->Cancel();
  auto late = Context::WithCancel(cancelled);
  for (const Context::Ptr& ctx : {cancelled, child, late}) {
    int runs = 0;
    {
      CancelHook hook = ctx->AddCancelHook([&] { ++runs; });
      EXPECT_EQ(runs, 1);
    }
    ctx->Cancel();
    EXPECT_EQ(runs, 1);
  }
}

TEST(ContextTest, RemovingAHookWaitsForItWhileItRuns) {
  auto ctx = Context::WithCancel(Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  std::atomic<bool> finished = false;
  auto hook = std::make_unique<CancelHook>(ctx->AddCancelHook([&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      started = true;
    }
    cv.notify_all();
    // Long enough that a removal which does not wait returns well before.
    // That it waits shows only in its not having returned, which nothing
    // announces; a removal that waits passes however loaded the machine.
    std::this_thread::sleep_for(200ms);
    finished = true;
  }));
  std::thread canceller([&] { ctx->Cancel(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  // What the hook touches may be destroyed as soon as this returns.
  hook.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(ContextTest, RemovedHookNeverRuns) {
  auto ctx = Context::WithCancel(Context::Background());
  int runs = 0;
  {
    CancelHook hook = ctx->AddCancelHook([&] { ++runs; });
  }
  ctx->Cancel();
  EXPECT_EQ(runs, 0);
}

TEST(ContextTest, HookStaysWithTheOwnerItMovesTo) {
  auto ctx = Context::WithCancel(Context::Background());
  int first = 0;
  int second = 0;
  CancelHook kept;
  {
    CancelHook hook = ctx->AddCancelHook([&] { ++first; });
    kept = std::move(hook);
  }
  // Assigning over a hook removes the one it held.
  CancelHook replaced = ctx->AddCancelHook([&] { ++second; });
  replaced = std::move(kept);
  ctx->Cancel();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(ContextTest, HookKeepsItsContextAlive) {
  // The hook removes itself from a context whose last other owner is gone.
  int runs = 0;
  CancelHook hook = Context::WithCancel(Context::Background())->AddCancelHook([&] { ++runs; });
  hook = CancelHook();
  EXPECT_EQ(runs, 0);
}

TEST(ContextTest, DeadlineEndsWaitAndReportsItself) {
  auto ctx = Context::WithTimeout(Context::Background(), 10ms);
  EXPECT_TRUE(ctx->WaitUntil(Clock::now() + 10s));
  ASSERT_TRUE(ctx->Err().has_value());
  EXPECT_TRUE(Is(*ctx->Err(), ErrDeadlineExceeded()));

  auto far = Context::WithTimeout(Context::Background(), Duration::max());
  EXPECT_FALSE(far->Err().has_value());

  auto bg = Context::Background();
  EXPECT_FALSE(bg->WaitUntil(Clock::now() + 1ms));
  bg->Cancel();  // the background context never ends
  EXPECT_FALSE(bg->Err().has_value());
}

}  // namespace
}  // namespace base
