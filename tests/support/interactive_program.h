// A running program whose standard streams a test drives line by line.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A started child process with pipes on its three standard streams. Every
// wait is bounded; a child still running at destruction is killed and reaped.
class InteractiveProgram {
 public:
  // Starts `path` with `args` and an environment holding only `env` (plus
  // PATH and HOME of this process unless given). Fails the current test and
  // returns null when it cannot be started.
  static std::unique_ptr<InteractiveProgram> Start(const std::string& path,
                                                   const std::vector<std::string>& args,
                                                   const std::map<std::string, std::string>& env);
  ~InteractiveProgram();
  InteractiveProgram(const InteractiveProgram&) = delete;
  InteractiveProgram& operator=(const InteractiveProgram&) = delete;

  // Writes `line` and a line feed to the child's input; false when it broke.
  bool WriteLine(std::string_view line);
  // The next line of its output without the line feed, or "<no line>" when
  // none arrives within `limit` or the output ends.
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ends its input and waits for it to exit (killing it after `limit`);
  // returns its exit status, or -1 when it did not exit normally.
  int Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything it wrote on standard error so far.
  const std::string& Err();

 private:
  InteractiveProgram(int pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
  // Reads whatever both outputs hold, waiting up to `ms`; false at the end of standard output.
  bool pump(int ms);

  int pid_;
  int in_, out_, err_;
  bool reaped_ = false;
  std::string outBuf_, errBuf_;
};

}  // namespace testsupport
