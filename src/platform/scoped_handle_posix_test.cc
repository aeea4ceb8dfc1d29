// Tests for the owners of POSIX descriptors and directory streams.
#include "platform/scoped_handle_posix.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace platform::posix {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(ScopedHandlePosixTest, DescriptorIsClosedByItsOwner) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    ScopedFd reader(ends[0]);
    ScopedFd writer(ends[1]);
    ScopedFd taker(std::move(writer));
    EXPECT_TRUE(isOpen(ends[0]));
    EXPECT_TRUE(isOpen(ends[1]));
  }
  EXPECT_FALSE(isOpen(ends[0]));
  EXPECT_FALSE(isOpen(ends[1]));
  EXPECT_FALSE(ScopedFd().IsValid());
  EXPECT_EQ(ScopedFd().Get(), -1);
}

TEST(ScopedHandlePosixTest, DirectoryStreamIsClosedByItsOwner) {
  ScopedDir dir(::opendir("."));
  ASSERT_TRUE(dir.IsValid());
  const int fd = ::dirfd(dir.Get());
  EXPECT_TRUE(isOpen(fd));
  dir.Reset();
  EXPECT_FALSE(isOpen(fd));
}

}  // namespace
}  // namespace platform::posix
