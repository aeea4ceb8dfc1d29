// Tests for the handle owner template: each handle closed once, by its last owner.
#include "platform/scoped_handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// Handles that are numbers, and closers that record what they closed.
std::vector<int> closedHandles;

struct CountedTraits {
  using Handle = int;
  static bool IsValid(int h) { return h != 0; }
  static void Close(int h) { closedHandles.push_back(h); }
};

// Numbered like descriptors: 0 is a handle, -1 is none.
struct FromZeroTraits {
  using Handle = int;
  static int None() { return -1; }
  static bool IsValid(int h) { return h >= 0; }
  static void Close(int h) { closedHandles.push_back(h); }
};

using Counted = GenericScopedHandle<CountedTraits>;
using FromZero = GenericScopedHandle<FromZeroTraits>;

TEST(ScopedHandleTest, EachHandleIsClosedOnceByItsLastOwner) {
  closedHandles.clear();
  {
    Counted a(1);
    Counted b(std::move(a));
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(b.Get(), 1);
    Counted c(2);
    c = std::move(b);  // closes 2, takes 1
    EXPECT_EQ(closedHandles, std::vector<int>{2});
    c.Reset(3);  // closes 1
    int released = c.Release();
    EXPECT_EQ(released, 3);
    EXPECT_FALSE(c.IsValid());
    Counted none;
  }
  EXPECT_EQ(closedHandles, (std::vector<int>{2, 1}));
}

TEST(ScopedHandleTest, TraitsNameTheValueThatIsNone) {
  closedHandles.clear();
  {
    FromZero none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.Get(), -1);
    FromZero zero(0);
    EXPECT_TRUE(zero.IsValid());
    FromZero taker(std::move(zero));
    EXPECT_EQ(zero.Get(), -1);
    EXPECT_EQ(FromZero(5).Release(), 5);
    taker.Reset();
    EXPECT_EQ(taker.Get(), -1);
  }
  EXPECT_EQ(closedHandles, std::vector<int>{0});
}

}  // namespace
}  // namespace platform
