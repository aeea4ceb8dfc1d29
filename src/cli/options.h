// The options of the bridge and of login, their environment, and the trimmed environment lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "platform/process_env.h"

namespace cli {

// The variable's value trimmed, or `fallback` as given when that is empty
// (an unset variable included).
std::string getenv(const platform::EnvLookup& env, std::string_view name,
                   std::string_view fallback);

// The default of -url when QUORVANE_MCP_URL is unset or blank.
std::string_view defaultMCPURL();

struct BridgeFlags {
  std::string apiKey;  // trimmed; may be empty
  std::string mcpURL;  // as given, not trimmed
  base::Duration timeout{};
};

// Parses the bridge's options. Returns ErrHelp for the help request, or an
// option error whose message the parser has already printed on `errOut`.
base::Result<BridgeFlags> parseBridgeFlags(const std::vector<std::string>& args,
                                           const platform::EnvLookup& env, base::Writer& errOut);

// Parses the login command's options and gives the endpoint URL, as given:
// -url, else QUORVANE_MCP_URL, else the default. The parser's own lines are
// not shown, and arguments after the options are ignored. Errors: "usage:
// quorvane-mcp login [--url <default>]" for arguments that do not parse and
// for the help request.
base::Result<std::string> parseLoginFlags(const std::vector<std::string>& args,
                                          const platform::EnvLookup& env);

}  // namespace cli
