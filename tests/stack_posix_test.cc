// Tests for the whole program under the 1 MiB main-thread stack that a Windows program has.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/support/deepest_ids.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RunProgram;

const std::string kExe = QUORVANE_MCP_EXE;

TEST(SmallStackProgramTest, AnswersTheDeepestIdsOnAOneMebibyteStack) {
  std::vector<testsupport::DeepLine> lines = testsupport::DeepestIdLines();
  lines.push_back({R"({"jsonrpc":"2.0","id":4,"method":"x"})", "4"});
  std::string input;
  for (const testsupport::DeepLine& l : lines) input += l.text + "\n";
  testsupport::ProgramHome home;
  // Nothing listens at the URL: every line is answered with an error line.
  ProgramResult r = RunProgram(
      "/bin/sh",
      {"-c", "ulimit -s 1024 && exec \"$0\" -api-key k -url http://127.0.0.1:1/mcp", kExe},
      home.Env(), input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  for (const testsupport::DeepLine& l : lines) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line));
    std::string start = R"({"jsonrpc":"2.0","id":)" + l.id + R"(,"error":{"code":-32001,)";
    EXPECT_TRUE(line.rfind(start, 0) == 0) << line.substr(0, 200);
  }
}

}  // namespace
