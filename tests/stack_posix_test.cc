// Tests for the whole program under the 1 MiB main-thread stack that a Windows program has.
#include <gtest/gtest.h>

#include <sstream>

#include "json/json.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RunProgram;

const std::string kExe = QUORVANE_MCP_EXE;

TEST(SmallStackProgramTest, AnswersTheDeepestIdsOnAOneMebibyteStack) {
  std::size_t depth = json::kMaxDepth - 1;
  std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "0";
  objects.append(depth, '}');
  struct Line {
    std::string text, id;
  } lines[] = {
      {R"({"jsonrpc":"2.0","id":)" + arrays + R"(,"method":"x"})", arrays},
      {R"({"jsonrpc":"2.0","id":)" + objects + R"(,"method":"x"})", objects},
      {R"({"jsonrpc":"2.0","id":3,"method":"x","params":)" + objects + "}", "3"},
      {R"({"jsonrpc":"2.0","id":4,"method":"x"})", "4"},
  };
  std::string input;
  for (const Line& l : lines) input += l.text + "\n";
  testsupport::TempDir home;
  // Nothing listens at the URL: every line is answered with an error line.
  ProgramResult r = RunProgram(
      "/bin/sh",
      {"-c", "ulimit -s 1024 && exec \"$0\" -api-key k -url http://127.0.0.1:1/mcp", kExe},
      {{"HOME", home.Path()}}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  for (const Line& l : lines) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line));
    std::string start = R"({"jsonrpc":"2.0","id":)" + l.id + R"(,"error":{"code":-32001,)";
    EXPECT_TRUE(line.rfind(start, 0) == 0) << line.substr(0, 200);
  }
}

}  // namespace
