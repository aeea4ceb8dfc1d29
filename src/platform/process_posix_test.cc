// Tests for starting programs detached: one argument per word, null streams, default signals.
#include "platform/process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class StartDetachedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    // A stand-in for the browser: records its arguments, where its streams
    // lead, and which signals it ignores, then ends. It names the system's
    // tools by their paths, since the search path holds this directory alone.
    testsupport::WriteTestFile(dir_ + "/fake-browser",
                               "#!/bin/sh\n"
                               "out=\"${0%/*}/seen\"\n"
                               "streams=$(/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/2; "
                               "/usr/bin/readlink /proc/$$/fd/1)\n"
                               "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done\n"
                               "  echo \"$streams\"; /usr/bin/grep SigIgn /proc/$$/status | "
                               "/usr/bin/cut -f2; } > \"$out.tmp\"\n"
                               "/usr/bin/mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(dir_ + "/fake-browser", fs::perms::owner_all);
    path_.emplace("PATH", dir_);
  }

  std::string waitForSeen() {
    testsupport::Eventually([&] { return fs::exists(dir_ + "/seen"); }, 10s);
    return testsupport::ReadTestFile(dir_ + "/seen");
  }

  testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  std::optional<testsupport::ScopedEnv> path_;  // this directory alone on the search path
};

TEST_F(StartDetachedTest, HandsEachWordOverAsOneArgumentWithNullStreams) {
  // The program ignores SIGPIPE; the browser must not inherit that.
  signal(SIGPIPE, SIG_IGN);
  const std::string url = "https://x.example/a?b=1&c=$(touch " + dir_ + "/pwned);d=`id` e";
  base::Result<void> r = StartDetached({"fake-browser", url});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  std::string seen = waitForSeen();
  const std::string want = "1\n" + url + "\n/dev/null\n/dev/null\n/dev/null\n";
  ASSERT_EQ(seen.substr(0, want.size()), want);
  unsigned long long ignored = std::stoull(seen.substr(want.size()), nullptr, 16);
  EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1, 0u) << seen;
  EXPECT_FALSE(fs::exists(dir_ + "/pwned"));

  // Once it has ended, nothing is left to reap: the child is gone entirely.
  EXPECT_TRUE(testsupport::Eventually(
      [] {
        siginfo_t info{};
        return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
      },
      10s));
}

TEST_F(StartDetachedTest, MissingProgramIsAFailureToStart) {
  base::Result<void> r = StartDetached({"quorvane-no-such-browser", "https://x.example/"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "start \"quorvane-no-such-browser\": no such file or directory");
}

}  // namespace
}  // namespace platform
