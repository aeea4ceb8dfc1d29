// Tests for errors and results: wrapping, finding causes, and misuse stopping at once.
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace base {
namespace {

class StatusError : public ErrorNode {
 public:
  explicit StatusError(int status)
      : ErrorNode("status " + std::to_string(status), nullptr), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

TEST(ErrorTest, WrapRendersContextAndKeepsCauseReachable) {
  static const Error sentinel = NewError("sign-in expired");
  Error typed = MakeError<StatusError>(401);
  Error e = Wrap("outer", Wrap("middle", typed));
  EXPECT_EQ(e.Message(), "outer: middle: status 401");
  ASSERT_NE(As<StatusError>(e), nullptr);
  EXPECT_EQ(As<StatusError>(e)->status(), 401);
  EXPECT_FALSE(Is(e, sentinel));

  Error s = WrapWithMessage("sign-in expired; run login again", sentinel);
  EXPECT_TRUE(Is(Wrap("x", s), sentinel));
  EXPECT_EQ(As<StatusError>(s), nullptr);
  // Errors with equal text are still different values.
  EXPECT_FALSE(Is(NewError("sign-in expired"), sentinel));
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> ok = 3;
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 3);
  Result<int> bad = NewError("boom");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "boom");
  Result<void> v = Ok();
  EXPECT_TRUE(v.has_value());
}

// Misuse must stop the program where it happens, not hand on a made-up value.
TEST(ErrorDeathTest, MisuseStopsAtOnce) {
  Result<int> bad = NewError("boom");
  Result<int> ok = 3;
  Result<void> done = Ok();
  EXPECT_DEATH((void)bad.value(), "Result::value\\(\\) called on an error");
  EXPECT_DEATH((void)*bad, "called on an error");
  EXPECT_DEATH((void)ok.error(), "Result::error\\(\\) called on a value");
  EXPECT_DEATH((void)done.error(), "called on a success");
  EXPECT_DEATH(Error(nullptr), "without a node");
}

}  // namespace
}  // namespace base
