// quorvane-mcp: a stdio MCP server that forwards every message to the hosted endpoint.
#include <string>
#include <vector>

#include "cli/app.h"
#include "platform/memory.h"
#include "platform/stdio.h"

int main(int argc, char** argv) {
  platform::RetainFreedMemory();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cli::runMain(args, cli::processEnv, platform::Stdin(), platform::Stdout(),
                      platform::Stderr());
}
