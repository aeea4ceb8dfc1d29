// quorvane-mcp: a stdio MCP server that forwards every message to the hosted endpoint.
#include <cstdio>
#include <new>

#include "cli/app.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process_env.h"
#include "platform/stdio.h"

int main(int argc, char** argv) {
  platform::PrepareStdio();
  platform::RetainFreedMemory();
  // Allocation failure is the one exception that can reach this far; after
  // it nothing can be trusted to go on, so the run ends with a plain line.
  try {
    return cli::runMain(platform::ProgramArguments(argc, argv), platform::LookupEnv,
                        platform::AccountFolder, platform::Stdin(), platform::Stdout(),
                        platform::Stderr());
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}
