// The MCP protocol revision that the bridge speaks: the value of its MCP-Protocol-Version header.
#pragma once

#include <string_view>

namespace mcpprotocol {

// Sent with every message the bridge forwards. Header-only, so that a
// program that shares nothing else of the bridge can send the same.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

}  // namespace mcpprotocol
