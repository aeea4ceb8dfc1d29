// Tests for the program under standard streams a parent hands over: closed, non-blocking, gone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/handoff.h"
#include "tests/support/loopback_server.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;
using testsupport::SeenRequest;

const std::string kExe = QUORVANE_MCP_EXE;
const std::string kRequest = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n";

// A pipe whose ends close with the object unless handed on.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // pipe and fcntl rather than pipe2, which macOS lacks.
    EXPECT_EQ(pipe(fds), 0);
    for (int fd : fds) EXPECT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
  }
  ~Pipe() { CloseRead(), CloseWrite(); }
  int Read() const { return fds[0]; }
  int Write() const { return fds[1]; }
  void CloseRead() { closeFd(fds[0]); }
  void CloseWrite() { closeFd(fds[1]); }
  static void closeFd(int& fd) {
    if (fd >= 0) close(fd), fd = -1;
  }
};

void setNonBlocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd readable{fd, POLLIN, 0};
      (void)poll(&readable, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

// Whether the pipe whose write end is `fd` is full, so that its writer is
// held up until something is read.
bool pipeFull(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  return poll(&writable, 1, 0) == 0;
}

// Starts the bridge on `url` with descriptors 0, 1 and 2 as given (-1: left
// closed) and SIGPIPE at its default, as a shell would start it.
pid_t startBridge(const std::string& url, std::array<int, 3> stdio) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    if (stdio[fd] < 0) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(&actions, stdio[fd], fd);
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  static const testsupport::ProgramHome home;
  std::vector<std::string> env = testsupport::ChildEnvironment(
      home.Env({{"MORLITH_API_KEY", "k"}, {"QUORVANE_MCP_URL", url}}));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = kExe;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  testsupport::HandOff();
  int rc = posix_spawn(&pid, kExe.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  EXPECT_EQ(rc, 0);
  return pid;
}

// The exit status, or 128 plus the signal that ended the child.
int waitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class StdioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Handle("POST", "/mcp", [this](const SeenRequest&, Reply& res) {
      res.SetContent(reply_, "application/json");
    });
    server_.Start();
  }

  std::string reply_ = "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}";
  testsupport::LoopbackServer server_;
};

TEST_F(StdioTest, ReaderGoneEndsTheRunWithAWriteError) {
  Pipe in, out, err;
  out.CloseRead();
  ASSERT_EQ(write(in.Write(), kRequest.data(), kRequest.size()), ssize_t(kRequest.size()));
  in.CloseWrite();
  pid_t pid = startBridge(server_.Url("/mcp"), {in.Read(), out.Write(), err.Write()});
  err.CloseWrite();
  std::string errText = readAll(err.Read());
  EXPECT_EQ(waitStatus(pid), 1);
  EXPECT_EQ(errText.rfind("write MCP response: ", 0), 0u) << errText;
}

TEST_F(StdioTest, NonBlockingStreamsAreWaitedOn) {
  // A reply larger than a pipe holds, read only after a pause.
  reply_ =
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"text\":\"" + std::string(4 << 20, 'x') + "\"}}";
  Pipe in, out, err;
  setNonBlocking(in.Read());
  setNonBlocking(out.Write());
  pid_t pid = startBridge(server_.Url("/mcp"), {in.Read(), out.Write(), err.Write()});
  err.CloseWrite();
  // The bridge finds nothing to read at first and must wait, not fail. When
  // it first reads shows nowhere outside it: the pause lets it start and find
  // the pipe empty. Should its start take longer, its first read finds the
  // request and this run passes without testing that wait; it cannot fail
  // for that.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(write(in.Write(), kRequest.data(), kRequest.size()), ssize_t(kRequest.size()));
  in.CloseWrite();
  // Nothing is read until the bridge has filled the pipe and must wait to
  // write the rest. The test's own write end shows that the pipe is full.
  EXPECT_TRUE(testsupport::Eventually([&] { return pipeFull(out.Write()); }, 60s));
  out.CloseWrite();
  std::string outText = readAll(out.Read());
  std::string errText = readAll(err.Read());
  EXPECT_EQ(waitStatus(pid), 0) << errText;
  // Sizes first: a failure must not print megabytes.
  ASSERT_EQ(outText.size(), reply_.size() + 1);
  EXPECT_TRUE(outText == reply_ + "\n");
}

TEST_F(StdioTest, ClosedDescriptorsAtStartAreNotTakenByConnections) {
  struct Case {
    const char* name;
    int closedFd;
    const char* errStart;
  } cases[] = {
      // Without the hold, the endpoint's connection would become the output
      // and the reply would go back into the socket.
      {"output closed", 1, "write MCP response: "},
      {"input closed", 0, "read MCP input: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe in, out, err;
    ASSERT_EQ(write(in.Write(), kRequest.data(), kRequest.size()), ssize_t(kRequest.size()));
    in.CloseWrite();
    std::array<int, 3> stdio{in.Read(), out.Write(), err.Write()};
    stdio[c.closedFd] = -1;
    pid_t pid = startBridge(server_.Url("/mcp"), stdio);
    out.CloseWrite(), err.CloseWrite();
    std::string outText = readAll(out.Read());
    std::string errText = readAll(err.Read());
    EXPECT_EQ(waitStatus(pid), 1);
    EXPECT_EQ(outText, "");
    EXPECT_EQ(errText.rfind(c.errStart, 0), 0u) << errText;
  }
}

}  // namespace
