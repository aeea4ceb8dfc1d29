// Tests for readying the standard streams on POSIX systems.
#include "platform/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Standard input and output are pipes while PrepareStdio runs; the sizes
// are read from the test's own ends of them afterwards.
TEST(PrepareStdioTest, PipesOnStandardInputAndOutputHold256KiB) {
#ifndef F_GETPIPE_SZ
  GTEST_SKIP() << "pipe sizes are fixed here";
#else
  struct Case {
    const char* name;
    int before;  // the output pipe's size, set first; 0 leaves the system's
    int after;
  } cases[] = {
      {"the system's size", 0, 256 * 1024},
      {"a larger pipe stays as it is", 1024 * 1024, 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    if (c.before > 0) {
      ASSERT_EQ(::fcntl(out[0], F_SETPIPE_SZ, c.before), c.before);
    }
    const int savedIn = ::dup(STDIN_FILENO), savedOut = ::dup(STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    PrepareStdio();
    ::dup2(savedIn, STDIN_FILENO);
    ::dup2(savedOut, STDOUT_FILENO);
    const int inSize = ::fcntl(in[1], F_GETPIPE_SZ), outSize = ::fcntl(out[0], F_GETPIPE_SZ);
    for (int fd : {in[0], in[1], out[0], out[1], savedIn, savedOut}) ::close(fd);
    EXPECT_EQ(inSize, 256 * 1024);
    EXPECT_EQ(outSize, c.after);
  }
#endif
}

}  // namespace
}  // namespace platform
