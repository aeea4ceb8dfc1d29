// Tests for the handle owners on Windows: each handle closed once, by its last owner.
#include "platform/scoped_handle_win.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::win {
namespace {

// Handles that are numbers, and a closer that records what it closed.
std::vector<int> closed;

struct CountedTraits {
  using Handle = int;
  static bool IsValid(int h) { return h != 0; }
  static void Close(int h) { closed.push_back(h); }
};

using Counted = GenericScopedHandle<CountedTraits>;

TEST(ScopedHandleWinTest, EachHandleIsClosedOnceByItsLastOwner) {
  closed.clear();
  {
    Counted a(1);
    Counted b(std::move(a));
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(b.Get(), 1);
    Counted c(2);
    c = std::move(b);  // closes 2, takes 1
    EXPECT_EQ(closed, std::vector<int>{2});
    c.Reset(3);  // closes 1
    int released = c.Release();
    EXPECT_EQ(released, 3);
    EXPECT_FALSE(c.IsValid());
    Counted none;
  }
  EXPECT_EQ(closed, (std::vector<int>{2, 1}));
}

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
