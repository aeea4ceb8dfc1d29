// A started program with piped standard streams, for the whole-program tests and the benchmarks.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace testsupport {

// How a child ended and what it cost.
struct ExitUsage {
  int status = -1;  // exit status, or -1 when a signal ended it
  std::chrono::nanoseconds userTime{0};
  std::chrono::nanoseconds systemTime{0};
};

// Everything a child wrote until it closed its outputs.
struct ChildOutput {
  std::string out;
  std::string err;  // empty unless standard error was piped
};

// A started program whose standard input and output (and, on request, its
// standard error) are pipes held here; otherwise its standard error is this
// process's. Every wait is bounded by a timeout. A child that stops reading
// does not end this process with a broken-pipe signal.
class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments argv and exactly the
  // environment env (NAME=VALUE texts). Fails when the pipes cannot be made
  // or the program cannot be started.
  static base::Result<std::unique_ptr<ChildProcess>> Start(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& env,
                                                           bool pipeErrors = false);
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
  // Writes `input`, ends the input and reads the outputs to their end, all at
  // once so that no pipe fills up. Fails when that takes longer than timeout.
  base::Result<ChildOutput> Communicate(std::string_view input, std::chrono::milliseconds timeout);
  // Waits for the child to exit, at most timeout (then kills it), and returns
  // its status and CPU time.
  base::Result<ExitUsage> Wait(std::chrono::milliseconds timeout);
  int Pid() const { return pid_; }

 private:
  // The ends of the pipes held here and, where the system has one, a handle
  // to the process, each in the system's own type: defined by each system's
  // half.
  struct Handles;

  ChildProcess(int pid, std::unique_ptr<Handles> handles);

  // The first whole line of buffer_, taken out of it without its line feed; nothing while
  // buffer_ holds no line feed.
  std::optional<std::string> takeLine();
  // All of buffer_, taken out of it.
  std::string takeBuffered();

  int pid_;
  std::unique_ptr<Handles> handles_;
  bool reaped_ = false;
  std::string buffer_;       // output read and not yet returned
  std::size_t scanned_ = 0;  // the part of buffer_ known to hold no line feed
};

}  // namespace testsupport
