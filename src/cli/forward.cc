// Forwarding one JSON-RPC message to the remote MCP endpoint.
#include "cli/forward.h"

#include <utility>

#include "base/strings.h"
#include "json/json.h"
#include "mcpprotocol/protocol_version.h"

namespace cli {
namespace {

// Posts one message to the endpoint and sorts the answer into a reply, an acceptance without a
// reply, or an error. One forwardMCP parses the address and passes it to the other, which sends
// the request and leaves the verdict to classifyReply. The text of a refusal is shortened by
// compactRemoteError, to at most this many bytes.
constexpr std::size_t kMaxErrorBytes = 500;

}  // namespace

// Builds a request only to have its address checked and parsed by the same rules as a real one,
// then keeps nothing but the URL.
base::Result<boost::urls::url> parseMCPURL(std::string_view mcpURL) {
  base::Result<platform::HttpRequest> req = platform::NewRequest(nullptr, "POST", mcpURL);
  if (!req.has_value()) return base::Wrap("create remote MCP request", req.error());
  return std::move(req->url);
}

// Parses the address on every call; a caller with many messages can parse it once and use the
// overload below.
base::Result<ForwardReply> forwardMCP(const base::Context::Ptr& ctx,
                                      const platform::HttpClient& client, std::string_view mcpURL,
                                      std::string_view credential, std::string_view message) {
  base::Result<boost::urls::url> endpoint = parseMCPURL(mcpURL);
  if (!endpoint.has_value()) return endpoint.error();
  return forwardMCP(ctx, client, *endpoint, credential, message);
}

base::Result<ForwardReply> forwardMCP(const base::Context::Ptr& ctx,
                                      const platform::HttpClient& client,
                                      const boost::urls::url_view& endpoint,
                                      std::string_view credential, std::string_view message) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = endpoint;
  // Sent from where it is: the caller keeps it until the exchange ends.
  req.borrowedBody = message;
  // Without a context the request runs under the background one, which nobody cancels.
  req.context = ctx ? ctx : base::Context::Background();
  req.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Authorization", "Bearer " + std::string(base::TrimSpace(credential))},
      {"MCP-Protocol-Version", std::string(mcpprotocol::kProtocolVersion)},
  };
  // One byte past the cap tells an oversized body from one that fits exactly.
  req.bodyLimit = kMaxMessageBytes + 1;

  base::Result<platform::HttpResponse> resp = client.Do(std::move(req));
  if (!resp.has_value()) return base::Wrap("contact Quorvane MCP endpoint", resp.error());
  // The exchange can succeed and the body still break off, so this comes before the status is
  // judged.
  if (resp->bodyError) return base::Wrap("read Quorvane MCP response", *resp->bodyError);
  return classifyReply(resp->status, std::move(resp->body));
}

base::Result<ForwardReply> classifyReply(int status, std::string body) {
  // Tested before the status, so an oversized body gives this error even with a 202 or a 500.
  if (body.size() > kMaxMessageBytes) {
    return base::NewError("Quorvane MCP response exceeded " + std::to_string(kMaxMessageBytes) +
                          " bytes");
  }
  std::string_view trimmed = base::TrimSpace(body);
  // Only a blank 202 means that no reply is due. A 202 with content is treated like any other
  // success, and a blank 200 fails as invalid JSON.
  if (status == 202 && trimmed.empty()) return ForwardReply{"", true};
  if (status >= 200 && status <= 299) {
    if (!json::Valid(body)) return base::NewError("Quorvane MCP endpoint returned invalid JSON");
    // Trimmed where it lies: cutting the end moves nothing, and only space
    // before the reply moves it.
    const std::size_t lead = static_cast<std::size_t>(trimmed.data() - body.data());
    // Both numbers are taken before the resize, since `trimmed` looks into `body`. For two spaces,
    // "{}" and a newline, lead and size are 2: the resize to 4 drops the newline and the erase
    // drops the spaces.
    const std::size_t size = trimmed.size();
    body.resize(lead + size);
    body.erase(0, lead);
    return ForwardReply{std::move(body), false};
  }
  return base::NewError("Quorvane MCP endpoint returned HTTP " + std::to_string(status) + ": " +
                        compactRemoteError(body));
}

std::string compactRemoteError(std::string_view body) {
  std::string_view text = base::TrimSpace(body);
  if (text.empty()) return "empty response";
  if (text.size() <= kMaxErrorBytes) return std::string(text);
  // The limit counts bytes, not characters. The ellipsis adds three, so a cut text has 503.
  return std::string(text.substr(0, kMaxErrorBytes)) + "\xE2\x80\xA6";
}

}  // namespace cli
