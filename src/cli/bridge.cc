// The stdio bridge loop.
#include "cli/bridge.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/line_reader.h"
#include "base/strings.h"
#include "cli/forward.h"
#include "json/json.h"
#include "mcpprotocol/jsonrpc.h"
#include "platform/http_client.h"

namespace cli {
namespace {

// Forwards JSON-RPC messages, one per input line, to an MCP server over HTTP and writes the
// replies as single output lines. For each line that is not blank the loop checks the JSON,
// obtains a credential and forwards; a failure in these steps is answered with an error object and
// the loop goes on. Failing to read input or to write a reply ends the bridge. Lines are handled
// strictly in turn, so a slow exchange holds back the ones after it.
constexpr std::size_t kInitialLineBuffer = 65536;
constexpr int kBridgeErrorCode = -32001;
constexpr char kNoCredential[] = "run quorvane-mcp login or set MORLITH_API_KEY";

// The id to answer a failed line with; decoding errors are of no concern.
std::optional<json::RawValue> idOf(std::string_view line) {
  mcpprotocol::JSONRPCRequest req;
  (void)mcpprotocol::DecodeRequest(line, req);
  return req.ID;
}

// The stdio transport carries one message per line. In valid JSON a raw CR
// or LF can only stand between tokens, so removing them changes nothing else.
void joinLines(std::string& reply) {
  // Two vectorised scans; the common reply has neither byte.
  if (std::memchr(reply.data(), '\n', reply.size()) == nullptr &&
      std::memchr(reply.data(), '\r', reply.size()) == nullptr) {
    return;
  }
  reply.erase(
      std::remove_if(reply.begin(), reply.end(), [](char c) { return c == '\r' || c == '\n'; }),
      reply.end());
}

}  // namespace

base::Result<std::string> bridgeConfig::currentCredential(const base::Context::Ptr& ctx,
                                                          std::string_view url) const {
  // A key of white space alone counts as none, so the sign-in is used instead.
  std::string_view key = base::TrimSpace(apiKey);
  if (!key.empty()) return std::string(key);
  if (oauth) return oauth->source->Token(ctx, url);
  return base::NewError(kNoCredential);
}

base::Duration exchangeTimeLimit(base::Duration timeout) {
  // Zero or a negative value does not mean unlimited: five minutes apply.
  return timeout > base::Duration::zero() ? timeout : std::chrono::minutes(5);
}

void writeBridgeError(base::Writer& out, const std::optional<json::RawValue>& id,
                      std::string_view message) {
  mcpprotocol::JSONRPCResponse resp{
      "2.0", id, std::nullopt,
      mcpprotocol::JSONRPCError{kBridgeErrorCode, std::string(message), {}}};
  (void)out.WriteLine(mcpprotocol::Encode(resp));
}

base::Result<void> runBridge(base::Reader& in, base::Writer& out, bridgeConfig cfg) {
  std::string url(base::TrimSpace(cfg.mcpURL));
  if (url.empty()) return base::NewError("QUORVANE_MCP_URL or -url is required");
  // Checked before any input is read, so having no credential at all is reported once and not for
  // every line.
  if (base::IsBlank(cfg.apiKey) && !cfg.oauth) return base::NewError(kNoCredential);

  // Parsed once; a URL that does not parse fails each message alike.
  const base::Result<boost::urls::url> endpoint = parseMCPURL(url);
  platform::HttpClient client(exchangeTimeLimit(cfg.timeout), cfg.transport);
  base::Context::Ptr ctx = base::Context::Background();
  base::LineReader lines(in, kInitialLineBuffer, kMaxMessageBytes);
  for (;;) {
    auto next = lines.Next();
    // A line that is too long lands here too and ends the bridge, as the reader does not skip past
    // it.
    if (!next.has_value()) return base::Wrap("read MCP input", next.error());
    if (!next->has_value()) return base::Ok();
    // This view points into the reader's buffer, so it must not be used after the following call
    // to Next.
    std::string_view line = base::TrimSpace(**next);
    if (line.empty()) continue;
    if (!json::Valid(line)) {
      // No id can be read from broken JSON, so none is passed.
      writeBridgeError(out, std::nullopt, "invalid JSON-RPC request");
      continue;
    }
    base::Result<std::string> credential = cfg.currentCredential(ctx, url);
    if (!credential.has_value()) {
      writeBridgeError(out, idOf(line), credential.error().Message());
      continue;
    }
    base::Result<ForwardReply> fwd = endpoint.has_value()
                                         ? forwardMCP(ctx, client, *endpoint, *credential, line)
                                         : base::Result<ForwardReply>(endpoint.error());
    if (!fwd.has_value()) {
      writeBridgeError(out, idOf(line), fwd.error().Message());
      continue;
    }
    if (fwd->accepted || fwd->reply.empty()) continue;
    // A line feed inside the reply would split it into two messages for the client.
    joinLines(fwd->reply);
    base::Result<void> written = out.WriteLine(fwd->reply);
    if (!written.has_value()) return base::Wrap("write MCP response", written.error());
  }
}

}  // namespace cli
