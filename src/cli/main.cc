// quorvane-mcp: a stdio MCP server that forwards every message to the hosted endpoint.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/app.h"
#include "platform/memory.h"
#include "platform/stdio.h"

int main(int argc, char** argv) {
  platform::PrepareStdio();
  platform::RetainFreedMemory();
  // Allocation failure is the one exception that can reach this far; after
  // it nothing can be trusted to go on, so the run ends with a plain line.
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return cli::runMain(args, cli::processEnv, platform::Stdin(), platform::Stdout(),
                        platform::Stderr());
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}
