// Tests for a bridge refreshing its saved sign-in while the disk fails under it (POSIX limits and
// permissions).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli/bridge.h"
#include "cli/credentials.h"
#include "mcpclient/files.h"
#include "platform/files.h"
#include "tests/support/fake_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/token_server.h"

namespace cli {
namespace {

using namespace std::chrono_literals;
using mcpclient::OAuthState;
using testsupport::ReadTestFile;
using testsupport::TempDir;
using testsupport::TokenServer;

constexpr char kURL[] = "https://mcp.quorvane.example/mcp";

// Makes permission bits bind this process even when it runs as root, by
// giving up the capabilities that let root pass them by. Elsewhere than on
// Linux, and for other users, the bits bind anyway.
bool obeyPermissionBits() {
#if defined(__linux__)
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
#else
  return true;
#endif
}

// Makes every write to a regular file fail as on a full disk: with a file
// size limit of zero, a write fails with EFBIG once SIGXFSZ is ignored.
bool fillTheDisk() {
  rlimit none{0, 0};
  if (getrlimit(RLIMIT_FSIZE, &none) != 0) return false;
  none.rlim_cur = 0;
  return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &none) == 0;
}

// Runs a bridge over the saved sign-in in a child process that first calls
// `fault`, sends it one message, and returns what it wrote; "fault not
// made" when `fault` fails.
std::string bridgeInChild(const platform::EnvLookup& env, const std::function<bool()>& fault) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string written = "fault not made";
    if (fault()) {
      base::Result<std::shared_ptr<oauthCredentials>> creds =
          loadCredentials(env, testsupport::FakeAccountFolder(std::nullopt));
      base::StringReader in("{\"id\":1}\n");
      base::StringWriter lines;
      if (!creds.has_value()) {
        written = "load: " + creds.error().Message();
      } else if (base::Result<void> r = runBridge(in, lines, {kURL, "", *creds, 10s});
                 !r.has_value()) {
        written = "run: " + r.error().Message();
      } else {
        written = lines.text;
      }
    }
    (void)!write(out[1], written.data(), written.size());
    _exit(0);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end well";
  return got;
}

std::string errorLine(const std::string& message) {
  return R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":")" + message + "\"}}\n";
}

// The refresh a bridge needs fails on the disk: the old file stays as it
// was, no temporary or lock file is left, and the message names the cause.
// When the lock cannot be made, the refresh token is not spent at all.
TEST(CredentialsDiskFaultTest, FailedRefreshOnDiskKeepsTheSavedSignIn) {
  TempDir config;
  const std::string dir = config / "quorvane-mcp";
  const std::string path = dir + "/credentials.json";
  platform::EnvLookup env = testsupport::FakeEnv({{"XDG_CONFIG_HOME", config.Path()}});
  struct Case {
    const char* name;
    bool readOnly;  // the directory of the file
    std::function<bool()> fault;
    std::string messageStart, messageEnd;
    std::vector<std::string> spent;
  } cases[] = {
      {"full disk at the save",
       false,
       fillTheDisk,
       "save refreshed Quorvane sign-in: write " + dir + "/.credentials-",
       ": file too large",
       {"rt-0"}},
      {"read-only directory",
       true,
       obeyPermissionBits,
       "open " + path + ".lock: permission denied",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenServer tokens("rt-0");
    OAuthState expired{
        kURL, "client-1", tokens.Url(), "", "at-0", "rt-0", base::Instant::Now().Add(-1h)};
    ASSERT_TRUE(mcpclient::WritePrivateJSON(path, expired).has_value());
    const std::string before = ReadTestFile(path);
    if (c.readOnly) {
      ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    }

    std::string out = bridgeInChild(env, c.fault);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    if (c.messageEnd.empty()) {
      EXPECT_EQ(out, errorLine(c.messageStart));
    } else {
      const std::string start = errorLine(c.messageStart);
      EXPECT_TRUE(out.starts_with(start.substr(0, start.size() - 4))) << out;
      EXPECT_TRUE(out.ends_with(c.messageEnd + "\"}}\n")) << out;
    }
    EXPECT_EQ(tokens.Spent(), c.spent);
    EXPECT_EQ(ReadTestFile(path), before) << "the saved sign-in is as it was";
    EXPECT_EQ(*platform::ReadDirNames(dir), std::vector<std::string>{"credentials.json"});
  }
}

}  // namespace
}  // namespace cli
