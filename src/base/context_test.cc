#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelWakesWaiterAndRunsHooks) {
  auto ctx = Context::WithCancel(Context::Background());
  auto child = Context::WithTimeout(ctx, 1h);
  std::atomic<int> hooks = 0;
  child->AddCancelHook([&] { ++hooks; });
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx->Cancel();
  });
  auto start = Clock::now();
  EXPECT_TRUE(child->WaitUntil(Clock::now() + 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  canceller.join();
  EXPECT_EQ(hooks, 1);
  ASSERT_TRUE(child->Err().has_value());
  EXPECT_TRUE(Is(*child->Err(), ErrCanceled()));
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
