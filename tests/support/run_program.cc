// Runs a program to its end with given arguments, environment and input, for whole-program tests.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/child_process.h"

namespace testsupport {
namespace {

// Far beyond what any run of a test needs; only a hung child meets it.
constexpr std::chrono::milliseconds kRunLimit = std::chrono::minutes(2);

std::vector<std::string> environmentFor(std::map<std::string, std::string> env) {
  for (const char* keep : {"PATH", "HOME", "SystemRoot"}) {
    const char* v = std::getenv(keep);
    if (v != nullptr && env.find(keep) == env.end()) env[keep] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
  ProgramResult r;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::Start(argv, environmentFor(env), /*pipeErrors=*/true);
  if (!child.has_value()) {
    ADD_FAILURE() << child.error().Message();
    return r;
  }
  auto output = (*child)->Communicate(input, kRunLimit);
  if (!output.has_value()) {
    ADD_FAILURE() << path << ": " << output.error().Message();
    return r;
  }
  r.out = std::move(output->out);
  r.err = std::move(output->err);
  auto exit = (*child)->Wait(kRunLimit);
  if (!exit.has_value()) {
    ADD_FAILURE() << path << ": " << exit.error().Message();
    return r;
  }
  r.status = exit->status;
  return r;
}

}  // namespace testsupport
