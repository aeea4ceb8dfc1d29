// Runs a program as a child process with given arguments, environment and input.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;  // everything written on standard output
  std::string err;  // everything written on standard error
};

// Runs `path` with `args`, an environment holding only `env` (plus PATH,
// HOME and, on Windows, SystemRoot of this process unless given), and
// `input` on standard input, and waits for it. Fails the current test when
// the child cannot be started or does not end within two minutes.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& input = "");

}  // namespace testsupport
