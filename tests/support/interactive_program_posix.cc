// A running program whose standard streams a test drives line by line (POSIX).
#include "tests/support/interactive_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Works on its own copy of `env`, so an entry given by the test wins over this process's value.
// With {"A": "1"}, PATH=/bin and HOME=/h the result is "A=1", "HOME=/h", "PATH=/bin", in map
// order.
std::vector<std::string> environmentFor(std::map<std::string, std::string> env) {
  for (const char* keep : {"PATH", "HOME"}) {
    const char* v = std::getenv(keep);
    if (v != nullptr && env.find(keep) == env.end()) env[keep] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged; the null ends the
// list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

std::unique_ptr<InteractiveProgram> InteractiveProgram::Start(
    const std::string& path, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  // Close-on-exec leaves the child only the copies dup2 makes on 0, 1 and 2. If it also inherited
  // in[1], it would never see its input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = environmentFor(env);
  std::vector<char*> argv = pointers(argStore), envp = pointers(envStore);

  signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; while it held out[1] or err[1], pump could never read an
  // end of stream.
  close(in[0]), close(out[1]), close(err[1]);
  if (rc != 0) {
    // posix_spawn returns its error number, so `rc` is reported here, not errno.
    ADD_FAILURE() << "spawn " << path << ": " << std::strerror(rc);
    close(in[1]), close(out[0]), close(err[0]);
    return nullptr;
  }
  // pump may then read without blocking; EAGAIN means "nothing now".
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<InteractiveProgram>(new InteractiveProgram(pid, in[1], out[0], err[0]));
}

InteractiveProgram::~InteractiveProgram() {
  // Once Finish has reaped the child, its pid may belong to another process, so it must not be
  // signalled.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

bool InteractiveProgram::WriteLine(std::string_view line) {
  std::string data(line);
  data.push_back('\n');
  std::size_t done = 0;
  // A pipe may take only part of the data, so the loop goes on from `done`. After Finish has
  // closed the input the result is false.
  while (in_ >= 0 && done < data.size()) {
    ssize_t n = write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return in_ >= 0;
}

bool InteractiveProgram::pump(int ms) {
  // poll skips negative descriptors, so a stream already closed costs nothing.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, ms) <= 0) return out_ >= 0;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_ : err_;
    // Any event leads to a read, a hang-up too: the read of 0 bytes is what closes the stream.
    if (fd < 0 || fds[i].revents == 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? outBuf_ : errBuf_).append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      close(fd);
      fd = -1;
    }
  }
  return out_ >= 0;
}

std::string InteractiveProgram::ReadLine(std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Buffered lines come before the deadline check, so they are returned even when time is up.
    // "a\nbc" gives "a" and keeps "bc".
    if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return "<no line>";
  }
}

int InteractiveProgram::Finish(std::chrono::milliseconds limit) {
  if (in_ >= 0) close(in_), in_ = -1;
  Clock::time_point deadline = Clock::now() + limit;
  int status = 0;
  while (!reaped_) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    // Keeps both pipes drained while waiting; a child blocked on a full pipe would never exit. It
    // also paces the loop at up to 20 ms.
    pump(20);
  }
  // Output written just before the exit may still sit in the pipes.
  while (out_ >= 0 || err_ >= 0) {
    if (!pump(100) && err_ < 0) break;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& InteractiveProgram::Err() {
  pump(0);
  return errBuf_;
}

}  // namespace testsupport
