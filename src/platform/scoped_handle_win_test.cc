// Tests for the owners of Windows handles: each kind closed with its own closer.
#include "platform/scoped_handle_win.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

TEST(ScopedHandleWinTest, KernelHandleIsClosed) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), raw, GetCurrentProcess(), &dup, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  { ScopedHandle owner(raw); }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(raw, &flags));
  EXPECT_TRUE(GetHandleInformation(dup, &flags));
  ScopedHandle(dup).Reset();
  // Neither null nor INVALID_HANDLE_VALUE is a handle to close.
  EXPECT_FALSE(ScopedHandle().IsValid());
  EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE).IsValid());
}

}  // namespace
}  // namespace platform::win
