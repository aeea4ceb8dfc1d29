// Fuzzes the option parsers of the bridge and of login with argument lists split at NUL bytes; a
// list that begins with "login" goes to login's, as the command line's does.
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
  if (args[0] == "login") {
    args.erase(args.begin());
    base::Result<std::string> url = cli::parseLoginFlags(args, env);
    if (!url.has_value()) {
      std::string usage =
          "usage: quorvane-mcp login [--url " + std::string(cli::defaultMCPURL()) + "]";
      if (url.error().Message() != usage) std::abort();
      return 0;
    }
    // The URL is the environment's, trimmed, or one given in the arguments.
    if (*url == "https://mcp.example/mcp") return 0;
    for (const std::string& arg : args) {
      if (arg.find(*url) != std::string::npos) return 0;
    }
    std::abort();
  }
  base::StringWriter messages;
  auto parsed = cli::parseBridgeFlags(args, env, messages);
  // Every failure but the help request has said why before returning.
  if (!parsed.has_value() && !base::Is(parsed.error(), cli::ErrHelp()) && messages.text.empty()) {
    std::abort();
  }
  return 0;
}
