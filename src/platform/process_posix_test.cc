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

#include "tests/support/process_view.h"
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
    // A stand-in for the browser: records its arguments and, where the
    // system shows them, where its streams lead and which signals it
    // ignores, then ends. It names the system's tools by their paths, since
    // the search path holds this directory alone.
    const std::string report = testsupport::ShellSelfReport();
    testsupport::WriteTestFile(dir_ + "/fake-browser",
                               "#!/bin/sh\n"
                               "out=\"${0%/*}/seen\"\n" +
                                   (report.empty() ? "" : "self=$(" + report + ")\n") +
                                   "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done\n" +
                                   (report.empty() ? "" : "  echo \"$self\"\n") +
                                   "} > \"$out.tmp\"\n"
                                   "/bin/mv \"$out.tmp\" \"$out\"\n");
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
  const std::string args = "1\n" + url + "\n";
  ASSERT_EQ(seen.substr(0, args.size()), args);
  EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
  const std::optional<std::string> unseen = testsupport::ProcessViewUnavailable();
  if (!unseen) {
    const std::string streams = "/dev/null\n/dev/null\n/dev/null\n";
    ASSERT_EQ(seen.substr(args.size(), streams.size()), streams);
    unsigned long long ignored =
        std::stoull(seen.substr(args.size() + streams.size()), nullptr, 16);
    EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1, 0u) << seen;
  }

  // Once it has ended, nothing is left to reap: the child is gone entirely.
  EXPECT_TRUE(testsupport::Eventually(
      [] {
        siginfo_t info{};
        return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
      },
      10s));
  if (unseen) GTEST_SKIP() << "its streams and signals unchecked: " << *unseen;
}

// The desktop's own opener, by a bare name that the search path finds. The tests' stand-in
// browsers take its place under whatever name this gives, so the name is checked here.
TEST(BrowserCommandTest, IsTheDesktopsOpenerWithTheURL) {
#if defined(__APPLE__)
  const std::string opener = "open";
#else
  const std::string opener = "xdg-open";
#endif
  const std::string url = "https://a.example/x?y=1&z=2";
  EXPECT_EQ(BrowserCommand(url), (std::vector<std::string>{opener, url}));
}

TEST_F(StartDetachedTest, MissingProgramIsAFailureToStart) {
  base::Result<void> r = StartDetached({"quorvane-no-such-browser", "https://x.example/"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "start \"quorvane-no-such-browser\": no such file or directory");
}

}  // namespace
}  // namespace platform
