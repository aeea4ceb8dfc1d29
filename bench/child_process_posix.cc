// A child process with piped standard input and output, for timing and measuring another program (POSIX).
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.h"

// Runs a program as a child over two pipes and measures it, mostly through direct Linux calls.
// Spawn makes the pipes and hands this side's ends to a ChildProcess. Write and ReadLine then try
// the pipe first and poll only when it is not ready, against a deadline fixed on entry. A session
// ends with CloseInput and then Wait, which reaps the child and yields its CPU time, so Memory has
// to be called before that. The free functions at the end prepare or describe the machine a run
// happens on.
extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

base::Error systemError(std::string_view what, int err) {
  return base::NewError(std::string(what) + ": " + std::strerror(err));
}

// Never negative, because poll takes a negative timeout as "wait forever".
int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for `events`; false when the deadline passes first.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, remainingMillis(deadline));
    // A hang-up or error on the pipe also counts as ready; the caller's next read or write then
    // reports what happened.
    if (n > 0) return true;
    if (n == 0) return false;
    // After a signal the loop polls again with only the time that is left, so interruptions don't
    // extend the deadline.
    if (errno != EINTR) return false;
  }
}

std::chrono::nanoseconds toDuration(const timeval& tv) {
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// Returns -1 when the field is absent. The name includes its colon, and strtol skips the blanks
// and stops at the unit: "VmRSS:    5120 kB" gives 5120.
long statusField(const std::string& status, std::string_view name) {
  size_t at = status.find(name);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + name.size(), nullptr, 10);
}

// Pipes for the child's input and output; this side's ends are non-blocking so
// every wait can be bounded by poll.
base::Result<void> makePipes(int in[2], int out[2]) {
  if (pipe2(in, O_CLOEXEC) != 0) return systemError("pipe", errno);
  if (pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    close(in[0]);
    close(in[1]);
    return systemError("pipe", err);
  }
  // The two ends of a pipe carry separate flags, so the child still sees ordinary blocking input
  // and output.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  return base::Ok();
}

// The pointers borrow from texts, which must outlive their use; the null at the end is the
// terminator posix_spawn requires.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (const std::string& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

}  // namespace

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                                 const std::vector<std::string>& env) {
  // A child that dies must not take this process with it on the next write.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (auto made = makePipes(in, out); !made.has_value()) return made.error();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps 0 and 1 while the
  // original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args = pointers(argv), envp = pointers(env);
  pid_t pid = 0;
  int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: while this process held out[1], ReadLine would never see
  // the end of the output.
  close(in[0]);
  close(out[1]);
  if (err != 0) {
    close(in[1]);
    close(out[0]);
    return systemError("start " + argv[0], err);
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, in[1], out[0]));
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (output_ >= 0) close(output_);
  // SIGKILL cannot be ignored, so the waitpid after it does not hang on a child that ignores the
  // end of its input.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

base::Result<void> ChildProcess::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // A full pipe may take only part of a long line; the rest is sent as the child drains it.
    ssize_t n = write(input_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return systemError("write to child", errno);
    } else if (!waitReady(input_, POLLOUT, deadline)) {
      return base::NewError("write to child: timed out");
    }
  }
  return base::Ok();
}

base::Result<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    size_t lf = buffer_.find('\n', scanned_);
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      // What remains after the returned line may already hold further lines, so the search
      // restarts at 0.
      scanned_ = 0;
      return line;
    }
    // With "abc" buffered and no line feed, the next search starts at 3, so a line of many chunks
    // is not rescanned from its start each time.
    scanned_ = buffer_.size();
    size_t old = buffer_.size();
    buffer_.resize(old + (1 << 16));
    ssize_t n = read(output_, buffer_.data() + old, 1 << 16);
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) return base::NewError("read from child: end of output");
    if (n < 0 && errno != EAGAIN && errno != EINTR) return systemError("read from child", errno);
    if (n < 0 && !waitReady(output_, POLLIN, deadline)) return base::NewError("read from child: timed out");
  }
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

base::Result<ExitUsage> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  int status = 0;
  rusage usage{};
  pid_t got = 0;
  // wait4 rather than waitpid, because it also reports the resource usage of this one child.
  while ((got = wait4(pid_, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (got == 0) {
    kill(pid_, SIGKILL);
    wait4(pid_, &status, 0, &usage);
    reaped_ = true;
    return base::NewError("child " + std::to_string(pid_) + " did not exit in time; killed");
  }
  if (got < 0) return systemError("wait for child", errno);
  // From here the pid may be reused by another process, so the destructor must not signal it.
  reaped_ = true;
  ExitUsage result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.userTime = toDuration(usage.ru_utime);
  result.systemTime = toDuration(usage.ru_stime);
  return result;
}

base::Result<MemoryUsage> ChildProcess::Memory() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::stringstream text;
  text << in.rdbuf();
  MemoryUsage m{statusField(text.str(), "VmHWM:"), statusField(text.str(), "VmRSS:"),
                statusField(text.str(), "RssAnon:"), statusField(text.str(), "RssFile:")};
  // An exited child has no Vm lines, so both fields come back as -1 and this becomes an error.
  if (m.peakResidentKiB < 0 || m.residentKiB < 0) {
    return base::NewError("read /proc/" + std::to_string(pid_) + "/status: no VmHWM or VmRSS");
  }
  return m;
}

std::vector<std::string> EnvironmentWithoutProxies() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Lower-cased for the comparison only: HTTP_PROXY and http_proxy are both dropped, while kept
    // entries stay unchanged.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "http_proxy" || name == "https_proxy" || name == "all_proxy") continue;
    env.push_back(std::move(entry));
  }
  return env;
}

base::Result<int> PinToCurrentCPU() {
  int cpu = sched_getcpu();
  if (cpu < 0) return systemError("find the current CPU", errno);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // Pid 0 means the calling thread; threads already running keep their own CPU sets.
  if (sched_setaffinity(0, sizeof set, &set) != 0) return systemError("pin to CPU " + std::to_string(cpu), errno);
  return cpu;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return in ? one + " " + five + " " + fifteen : "";
}

}  // namespace bench
