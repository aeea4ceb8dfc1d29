// Runs a program to its end with given arguments, environment and input, for whole-program tests.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "tests/support/system.h"

namespace testsupport {
namespace {

// Far beyond what any run of a test needs; only a hung child meets it.
constexpr std::chrono::milliseconds kRunLimit = std::chrono::minutes(2);

}  // namespace

std::vector<std::string> ChildEnvironment(const Environment& env) {
  Environment all = env;
  // Windows programs need SystemRoot. The sanitizer settings of an
  // instrumented test run reach the instrumented program too, so that it
  // fails as the run asked; they change nothing in an ordinary build.
  for (const char* name :
       {"SystemRoot", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (std::string_view(name) == "SystemRoot" && !OnWindows()) continue;
    const char* value = std::getenv(name);
    if (value != nullptr) all.try_emplace(name, value);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const Environment& env, const std::string& input) {
  ProgramResult r;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::Start(argv, ChildEnvironment(env), /*pipeErrors=*/true);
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

std::string NextLine(ChildProcess& child, std::chrono::milliseconds timeout) {
  base::Result<std::string> line = child.ReadLine(timeout);
  if (!line.has_value()) {
    ADD_FAILURE() << "child " << child.Pid() << ": " << line.error().Message();
    return "";
  }
  return std::move(line).value();
}

int ExitStatus(ChildProcess& child, std::chrono::milliseconds timeout) {
  base::Result<ExitUsage> exit = child.Wait(timeout);
  if (!exit.has_value()) {
    ADD_FAILURE() << exit.error().Message();
    return -1;
  }
  return exit->status;
}

}  // namespace testsupport
