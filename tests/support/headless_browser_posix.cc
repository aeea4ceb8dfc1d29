// A real browser for sign-in tests (POSIX): chromium started through setsid, its process groups
// killed and reaped.
#include "tests/support/headless_browser.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "platform/error_text_posix.h"
#include "tests/support/process_view.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Debian's chromium itself, not the shell script in /usr/bin that reads the
// machine's settings from /etc/chromium.d before starting it.
const std::string kChromium = "/usr/lib/chromium/chromium";
// Starts a program as the leader of a new session, so of a new process group.
const std::string kSetsid = "/usr/bin/setsid";

// What chromium needs to load the pages it is given and nothing else.
std::vector<std::string> browserArgs(const std::string& profile, const std::string& url) {
  return {kChromium, "--headless", "--no-sandbox", "--no-first-run", "--disable-gpu",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--disable-quic",
          // Shared memory in the temporary folder: /dev/shm is too small in many containers.
          "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--dump-dom", url};
}

// `s` in single quotes for the shell.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The end of what the browser wrote on its standard error, where its reason is.
std::string lastWords(const std::string& text) {
  constexpr std::size_t kShown = 2000;
  return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

// This process's children that are chromium's helpers: its crash handlers
// start sessions of their own, so leave the browser's process group, and
// come to this process, their subreaper, once their parents are gone.
std::vector<int> strayHelpers() { return ChildrenNamed(getpid(), "chrom"); }

}  // namespace

std::optional<std::string> HeadlessBrowser::Unavailable() {
  for (const std::string& program : {kChromium, kSetsid}) {
    if (access(program.c_str(), X_OK) != 0) {
      return program + ": " + platform::posix::ErrorText(errno) +
             "; Debian's chromium is the browser here (bash scripts/setup.sh browser installs it)";
    }
  }
  return std::nullopt;
}

HeadlessBrowser::HeadlessBrowser(std::string dir) : dir_(std::move(dir)) {
  for (const char* sub : {"", "/home", "/bin"}) {
    std::error_code ec;
    std::filesystem::create_directories(dir_ + sub, ec);
  }
#if defined(__linux__)
  // The browser's helpers outlive their parents when a group is killed; as
  // orphans they come to this process, which can then reap them.
  int was = 0;
  prctl(PR_GET_CHILD_SUBREAPER, &was);
  wasSubreaper_ = was != 0;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

HeadlessBrowser::~HeadlessBrowser() {
  endGroups(groups_);
#if defined(__linux__)
  if (!wasSubreaper_) prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
}

base::Result<void> HeadlessBrowser::WriteOpener(const std::string& path) const {
  std::string command;
  for (const std::string& a : browserArgs(dir_ + "/opener-profile", "")) {
    if (!a.empty()) command += shellQuote(a) + " ";
  }
  const std::string page = dir_ + "/opened";
  WriteTestFile(path,
                "#!/bin/sh\n"
                "# Opener for a sign-in test: loads its URL in headless chromium and keeps the "
                "page it ends on.\n" +
                    command + "\"$1\" >" + shellQuote(page + ".part") + " 2>" +
                    shellQuote(page + ".log") + "\n" + "echo $? >" + shellQuote(page + ".status") +
                    "\n" + "exec /usr/bin/mv " + shellQuote(page + ".part") + " " +
                    shellQuote(page + ".html") + "\n");
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  if (ec) return base::NewError("make " + path + " executable: " + ec.message());
  return base::Ok();
}

base::Result<std::unique_ptr<ChildProcess>> HeadlessBrowser::StartProgram(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeErrors) {
  std::vector<std::string> inGroup{kSetsid};
  inGroup.insert(inGroup.end(), argv.begin(), argv.end());
  base::Result<std::unique_ptr<ChildProcess>> child = ChildProcess::Start(inGroup, env, pipeErrors);
  // setsid starts the program in its own place: the child leads the new group.
  if (child.has_value()) groups_.push_back((*child)->Pid());
  return child;
}

base::Result<std::string> HeadlessBrowser::OpenedPage(std::chrono::milliseconds timeout) const {
  const std::string page = dir_ + "/opened";
  if (!Eventually([&] { return std::filesystem::exists(page + ".html"); }, timeout)) {
    return base::NewError("the browser showed no page within " + std::to_string(timeout.count()) +
                          " ms; it wrote: " + lastWords(ReadTestFile(page + ".log")));
  }
  std::string status = ReadTestFile(page + ".status");
  if (status != "0\n") {
    return base::NewError("the browser ended with status " + status +
                          "; it wrote: " + lastWords(ReadTestFile(page + ".log")));
  }
  return ReadTestFile(page + ".html");
}

base::Result<std::string> HeadlessBrowser::Open(const std::string& url,
                                                std::chrono::milliseconds timeout) {
  const std::string profile = dir_ + "/profile-" + std::to_string(++opened_);
  base::Result<std::unique_ptr<ChildProcess>> child =
      StartProgram(browserArgs(profile, url), {"HOME=" + dir_ + "/home", "PATH=" + dir_ + "/bin"},
                   /*pipeErrors=*/true);
  if (!child.has_value()) return base::Wrap("start the browser", child.error());
  const int group = (*child)->Pid();
  base::Result<ChildOutput> output = (*child)->Communicate("", timeout);
  base::Result<ExitUsage> exit =
      output.has_value() ? (*child)->Wait(timeout) : base::Result<ExitUsage>(output.error());
  child->reset();
  endGroups({group});
  if (!exit.has_value()) return base::Wrap("load " + url + " in the browser", exit.error());
  if (exit->status != 0) {
    return base::NewError("the browser ended with status " + std::to_string(exit->status) +
                          "; it wrote: " + lastWords(output->err));
  }
  return output->out;
}

void HeadlessBrowser::endGroups(std::vector<int> groups) {
  for (int group : groups) kill(-group, SIGKILL);
  // Each look reaps what has ended and kills the helpers that got away.
  bool gone = Eventually(
      [&] {
        bool left = false;
        for (int group : groups) {
          while (waitpid(-group, nullptr, WNOHANG) > 0) {
          }
          left = left || kill(-group, 0) == 0 || errno != ESRCH;
        }
        for (int stray : strayHelpers()) {
          kill(stray, SIGKILL);
          waitpid(stray, nullptr, WNOHANG);
          left = true;
        }
        return !left;
      },
      10s);
  if (!gone) ADD_FAILURE() << "processes of the browser still run 10 s after they were killed";
  std::erase_if(groups_,
                [&](int g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); });
}

}  // namespace testsupport
