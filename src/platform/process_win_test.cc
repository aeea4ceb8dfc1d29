// Tests for starting programs detached on Windows: the browser by its full path, one argument per
// word.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "platform/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRecorder = RECORD_ARGS_EXE;

class StartDetachedWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    log_.emplace("RECORD_ARGS_LOG", tmp_ / "seen");
  }

  // The record, once the started program has written it.
  std::string waitForSeen() {
    std::string seen;
    testsupport::Eventually(
        [&] {
          seen = testsupport::ReadTestFile(tmp_ / "seen");
          return !seen.empty();
        },
        10s);
    return seen;
  }

  testsupport::TempDir tmp_;
  std::optional<testsupport::ScopedEnv> log_;
};

TEST_F(StartDetachedWinTest, TheBrowserIsRundll32InTheSystemFolder) {
  std::vector<std::string> cmd = BrowserCommand("https://a.example/x?y=1&z=2");
  ASSERT_EQ(cmd.size(), 3u);
  // A full path: a bare name could be found in this program's own folder first.
  EXPECT_EQ(cmd[0].substr(1, 2), ":\\") << cmd[0];
  EXPECT_EQ(base::AsciiLower(cmd[0]).ends_with("\\system32\\rundll32.exe"), true) << cmd[0];
  EXPECT_EQ(cmd[1], "url.dll,FileProtocolHandler");
  EXPECT_EQ(cmd[2], "https://a.example/x?y=1&z=2");
}

TEST_F(StartDetachedWinTest, HandsEachWordOverAsOneArgument) {
  const std::string urls[] = {
      "https://a.example/x?y=1&z=%22",
      "https://a.example/p q\"r\\\" s\\\\ --x \"t",
      "https://a.example/\xC3\xA9t\xC3\xA9\\",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    fs::remove(tmp_ / "seen");
    base::Result<void> r = StartDetached({kRecorder, "url.dll,FileProtocolHandler", url});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(waitForSeen(), "2\nurl.dll,FileProtocolHandler\n" + url + "\n");
  }
}

TEST_F(StartDetachedWinTest, ABareNameIsFoundOnTheSearchPathOnly) {
  fs::create_directory(tmp_ / "bin");
  fs::copy_file(kRecorder, tmp_ / "bin/found-by-path.exe");
  testsupport::ScopedEnv path("PATH", tmp_ / "bin");
  base::Result<void> r = StartDetached({"found-by-path", "one"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(waitForSeen(), "1\none\n");

  base::Result<void> missing = StartDetached({"no-such-program-anywhere", "x"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message().rfind("start \"no-such-program-anywhere\": ", 0), 0u)
      << missing.error().Message();
}

}  // namespace
}  // namespace platform
