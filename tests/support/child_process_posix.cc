// A started program with piped standard streams (POSIX).
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/error_text_posix.h"
#include "tests/support/handoff.h"
#include "tests/support/wait.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// The code comes in as an argument because posix_spawn returns its error number, while the other
// callers pass errno.
base::Error systemError(std::string_view what, int err) {
  return base::NewError(std::string(what) + ": " + platform::posix::ErrorText(err));
}

// Clamped at zero because poll takes a negative timeout as no limit; once the deadline has passed,
// poll only looks and returns at once.
int remainingMillis(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for `events`; false when the deadline passes first.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  // A signal restarts the wait with the time that is left, so interruptions do not lengthen it.
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, remainingMillis(deadline));
    // poll also reports a hang-up or an error this way, so true means that the next call on fd
    // will not block, not that it will succeed.
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::chrono::nanoseconds toDuration(const timeval& tv) {
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// Setting -1 makes a second call harmless and is the mark for a closed end that the rest of the
// code tests for.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A pipe whose ends are closed with it unless taken. Neither end outlives
// an exec (pipe2 would do that in one step, but macOS lacks it); this side's
// end is non-blocking so that every wait can be bounded by poll.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    closeFd(read);
    closeFd(write);
  }
  // childReads is true for the child's input and false for its outputs. The end kept here is the
  // other one, and only that one becomes non-blocking; the child gets an ordinary blocking stream.
  base::Result<void> Make(bool childReads) {
    int fds[2];
    if (pipe(fds) != 0) return systemError("pipe", errno);
    read = fds[0];
    write = fds[1];
    for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(childReads ? write : read, F_SETFL, O_NONBLOCK);
    return base::Ok();
  }
};

// The descriptor in `fd`, which no longer holds it.
int take(int& fd) {
  // Without this, the Pipe's destructor would close a descriptor that has passed to Handles.
  int taken = fd;
  fd = -1;
  return taken;
}

// The pointers lead into the strings of `texts`, which must outlive the result unchanged. The null
// at the end is how posix_spawn finds the end of each list.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (const std::string& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

// Moves what is ready on `fd` to `to`; closes `fd` at the end of its stream.
base::Result<void> drain(int& fd, std::string& to) {
  char buf[65536];
  // One read of at most 64 KiB; the caller polls again for the rest. EAGAIN and EINTR count as
  // success with nothing moved.
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    to.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0) {
    closeFd(fd);
  } else if (errno != EAGAIN && errno != EINTR) {
    return systemError("read from child", errno);
  }
  return base::Ok();
}

}  // namespace

// The parent's ends of the pipes, closed with their holder.
struct ChildProcess::Handles {
  int input = -1;
  int output = -1;
  int errors = -1;  // -1 unless standard error is piped

  Handles(int in, int out, int err) : input(in), output(out), errors(err) {}
  ~Handles() {
    closeFd(input);
    closeFd(output);
    closeFd(errors);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
};

ChildProcess::ChildProcess(int pid, std::unique_ptr<Handles> handles)
    : pid_(pid), handles_(std::move(handles)) {}

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeErrors) {
  if (argv.empty()) return base::NewError("start: no program");
  // A child that dies must not take this process with it on the next write.
  signal(SIGPIPE, SIG_IGN);
  HandOff();
  // When Start returns, on success or failure, these close the ends not taken. The child's ends
  // must be closed here, or its outputs would never reach their end while this process held a
  // write end.
  Pipe in, out, err;
  if (auto made = in.Make(true); !made.has_value()) return made.error();
  if (auto made = out.Make(false); !made.has_value()) return made.error();
  if (pipeErrors) {
    if (auto made = err.Make(false); !made.has_value()) return made.error();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry FD_CLOEXEC, so they stay open in the child while the
  // original pipe descriptors close at the exec.
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  if (pipeErrors) posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::vector<char*> args = pointers(argv), envp = pointers(env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return systemError("start " + argv[0], rc);
  // With errors not piped, err.read is still -1 and is handed on as such. Plain new is used
  // because the constructor is private.
  return std::unique_ptr<ChildProcess>(new ChildProcess(
      pid, std::make_unique<Handles>(take(in.write), take(out.read), take(err.read))));
}

ChildProcess::~ChildProcess() {
  CloseInput();
  closeFd(handles_->output);
  closeFd(handles_->errors);
  // Once a child is reaped, its pid may belong to another process, so it must not be signalled
  // again.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

base::Result<void> ChildProcess::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  // One deadline covers the whole call and progress does not renew it. It is looked at only when
  // the pipe takes nothing more.
  Clock::time_point deadline = Clock::now() + timeout;
  HandOff();
  while (!bytes.empty()) {
    if (handles_->input < 0) return base::NewError("write to child: input closed");
    ssize_t n = write(handles_->input, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return systemError("write to child", errno);
    } else if (!waitReady(handles_->input, POLLOUT, deadline)) {
      return base::NewError("write to child: timed out");
    }
  }
  return base::Ok();
}

base::Result<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // One read can bring several lines: after "a\nb\n" this call returns "a", and the next returns
    // "b" without reading.
    if (std::optional<std::string> line = takeLine()) {
      HandOff();
      return *line;
    }
    if (handles_->output < 0) return base::NewError("read from child: end of output");
    std::size_t old = buffer_.size();
    // The buffer grows by 64 KiB so that read can fill it in place, then shrinks to what arrived;
    // a failed read restores the old size.
    buffer_.resize(old + (1 << 16));
    ssize_t n = read(handles_->output, buffer_.data() + old, 1 << 16);
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) return base::NewError("read from child: end of output");
    if (n < 0 && errno != EAGAIN && errno != EINTR) return systemError("read from child", errno);
    if (n < 0 && !waitReady(handles_->output, POLLIN, deadline)) {
      return base::NewError("read from child: timed out");
    }
  }
}

void ChildProcess::CloseInput() { closeFd(handles_->input); }

base::Result<ChildOutput> ChildProcess::Communicate(std::string_view input,
                                                    std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  HandOff();
  ChildOutput result;
  // Bytes that ReadLine read past its last line come first, or they would be missing from the
  // result.
  result.out = takeBuffered();
  Handles& h = *handles_;
  // A child that reads to the end of its input would otherwise wait until the deadline.
  if (input.empty()) CloseInput();
  while (h.output >= 0 || h.errors >= 0) {
    // poll skips negative descriptors and sets their revents to 0, so closed streams stay in the
    // array and the checks below pass over them.
    pollfd fds[3] = {{h.output, POLLIN, 0}, {h.errors, POLLIN, 0}, {h.input, POLLOUT, 0}};
    int n = poll(fds, 3, remainingMillis(deadline));
    if (n == 0) return base::NewError("read from child: timed out");
    if (n < 0 && errno != EINTR) return systemError("poll", errno);
    if (n < 0) continue;
    // Any event counts, not just POLLIN: a closed pipe may show only a hang-up, and drain needs
    // its read of 0 to close the descriptor and end the loop.
    if (fds[0].revents != 0) {
      if (auto r = drain(h.output, result.out); !r.has_value()) return r.error();
    }
    if (fds[1].revents != 0) {
      if (auto r = drain(h.errors, result.err); !r.has_value()) return r.error();
    }
    if (fds[2].revents != 0) {
      ssize_t w = write(h.input, input.data(), input.size());
      if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
      // A child that closed its input has read all it wants.
      if (input.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) CloseInput();
    }
  }
  // The child may close its outputs before it has taken all the input, which leaves this end open
  // after the loop.
  CloseInput();
  HandOff();
  return result;
}

base::Result<ExitUsage> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  int status = 0;
  rusage usage{};
  pid_t got = 0;
  // No system call waits for a child with a time limit on every POSIX system.
  Eventually([&] { return (got = wait4(pid_, &status, WNOHANG, &usage)) != 0; }, timeout);
  // wait4 gave 0 throughout, so the child is still running. After the kill, a blocking wait4
  // collects it so that no zombie remains, and reaped_ keeps the destructor from signalling the
  // pid.
  if (got == 0) {
    kill(pid_, SIGKILL);
    wait4(pid_, &status, 0, &usage);
    reaped_ = true;
    return base::NewError("child " + std::to_string(pid_) + " did not exit in time; killed");
  }
  if (got < 0) return systemError("wait for child", errno);
  reaped_ = true;
  ExitUsage result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.userTime = toDuration(usage.ru_utime);
  result.systemTime = toDuration(usage.ru_stime);
  HandOff();
  return result;
}

}  // namespace testsupport
