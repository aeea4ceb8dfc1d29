// A child process with piped standard input and output, for timing and measuring another program.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace bench {

// How a child ended and what it cost.
struct ExitUsage {
  int status = -1;  // exit status, or -1 when a signal ended it
  std::chrono::nanoseconds userTime{0};
  std::chrono::nanoseconds systemTime{0};
};

// Memory figures of a running process, in KiB.
struct MemoryUsage {
  long peakResidentKiB = 0;  // VmHWM: the high-water mark so far
  long residentKiB = 0;      // VmRSS: now
  long anonymousKiB = 0;     // RssAnon: the part of VmRSS that is the process's own data
  long fileKiB = 0;          // RssFile: the part that maps files (the program, shared libraries)
};

// A started program whose standard input and output are pipes held here; its
// standard error is this process's. Every wait is bounded by a timeout.
class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments argv and the environment env
  // (NAME=VALUE texts). Fails when the pipes cannot be made or the program
  // cannot be started.
  static base::Result<std::unique_ptr<ChildProcess>> Spawn(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& env);
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all of bytes to the child's input. Fails when the child stops
  // reading for longer than timeout or has closed its input.
  base::Result<void> Write(std::string_view bytes, std::chrono::milliseconds timeout);
  // The next line of the child's output, without its line feed. Fails at the
  // end of its output or when no whole line arrives within timeout.
  base::Result<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Ends the child's input, as the end of a session does.
  void CloseInput();
  // Waits for the child to exit, at most timeout (then kills it), and returns
  // its status and CPU time.
  base::Result<ExitUsage> Wait(std::chrono::milliseconds timeout);
  // Its memory figures from /proc/<pid>/status while it runs.
  base::Result<MemoryUsage> Memory() const;
  int Pid() const { return pid_; }

 private:
  ChildProcess(int pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  int pid_;
  int input_;
  int output_;
  bool reaped_ = false;
  std::string buffer_;   // bytes read and not yet returned
  size_t scanned_ = 0;   // the part of buffer_ known to hold no line feed
};

// This process's environment without proxy settings, so a child's traffic to
// 127.0.0.1 goes straight to the endpoint.
std::vector<std::string> EnvironmentWithoutProxies();

// Binds the calling thread to the CPU it runs on, so threads and children it
// starts afterwards share that one CPU. Returns the CPU, or an error.
base::Result<int> PinToCurrentCPU();

// The machine's load averages as /proc/loadavg gives them, or "".
std::string LoadAverage();

}  // namespace bench
