// The stdio bridge: one JSON-RPC message per line in, one reply line out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/credentials.h"
#include "json/raw.h"
#include "platform/http_client.h"

namespace cli {

struct bridgeConfig {
  std::string mcpURL;                       // as the user gave it
  std::string apiKey;                       // empty when none was given
  std::shared_ptr<oauthCredentials> oauth;  // saved sign-in; absent with an API key
  base::Duration timeout{};                 // per exchange; zero or less means 5 minutes
  // What carries the exchanges with the endpoint; empty means the platform's.
  std::shared_ptr<platform::HttpTransport> transport = nullptr;

  // The bearer credential for the next message: the API key, else a token
  // of the saved sign-in, else "run quorvane-mcp login or set MORLITH_API_KEY".
  base::Result<std::string> currentCredential(const base::Context::Ptr& ctx,
                                              std::string_view mcpURL) const;
};

// The time limit of one exchange with the endpoint: `timeout`, or 5 minutes
// when it is zero or less.
base::Duration exchangeTimeLimit(base::Duration timeout);

// Runs until `in` ends, forwarding each line to the endpoint and writing
// each reply, nothing, or an error line to `out`. Returns nothing at the end
// of input; "QUORVANE_MCP_URL or -url is required" or "run quorvane-mcp
// login or set MORLITH_API_KEY" before reading anything; "read MCP input: %w"
// or "write MCP response: %w" when a stream fails.
base::Result<void> runBridge(base::Reader& in, base::Writer& out, bridgeConfig cfg);

// Writes one JSON-RPC error line (code -32001) for `id`; failures are ignored.
void writeBridgeError(base::Writer& out, const std::optional<json::RawValue>& id,
                      std::string_view message);

}  // namespace cli
