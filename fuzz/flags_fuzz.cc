// Fuzzes the option parser with argument lists split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/flags.h"
#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "QUORVANE_MCP_URL") return std::string(" https://mcp.example/mcp ");
    return std::nullopt;
  };
  base::StringWriter messages;
  auto parsed = cli::parseBridgeFlags(args, env, messages);
  // Every failure but the help request has said why before returning.
  if (!parsed.has_value() && !base::Is(parsed.error(), cli::ErrHelp()) && messages.text.empty()) {
    std::abort();
  }
  return 0;
}
