// Runs a program as a child process with given arguments, environment and input, for whole-program
// tests.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

// A program's environment as a test gives it: each variable's name and value.
using Environment = std::map<std::string, std::string>;

// `env` as the NAME=VALUE texts of ChildProcess::Start: exactly `env`, and on
// Windows this process's SystemRoot as well, which every Windows program
// needs, and the sanitizers' *SAN_OPTIONS settings where this process has
// them. Nothing else of this process's environment, its PATH and HOME
// included, reaches the child.
std::vector<std::string> ChildEnvironment(const Environment& env);

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;  // everything written on standard output
  std::string err;  // everything written on standard error
};

// Runs `path` with `args`, the environment ChildEnvironment(env) and `input`
// on standard input, and waits for it. Fails the current test when the child
// cannot be started or does not end within two minutes.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const Environment& env, const std::string& input = "");

// The next line the child writes, without its line feed. When none comes
// (the child ended its output, or stayed silent for `timeout`), fails the
// current test with the cause and returns "".
std::string NextLine(ChildProcess& child, std::chrono::milliseconds timeout);

// The child's exit status, once it has ended (-1 when a signal ended it). When
// it has not ended within `timeout` (it is killed then) or cannot be waited
// for, fails the current test with the cause and returns -1.
int ExitStatus(ChildProcess& child, std::chrono::milliseconds timeout);

}  // namespace testsupport
