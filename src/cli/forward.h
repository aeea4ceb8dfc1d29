// Forwarding one JSON-RPC message to the remote MCP endpoint.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/context.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace cli {

// The largest message the bridge carries either way, in bytes: a reply
// body, or an input line together with its line feed.
inline constexpr std::size_t kMaxMessageBytes = 8388608;

// What the endpoint answered: a reply to write, or an acceptance with
// nothing to write.
struct ForwardReply {
  std::string reply;  // the body trimmed; empty when accepted
  bool accepted = false;
};

// The endpoint's URL, parsed once for every message of a run; the error
// each message then fails with when it does not parse: "create remote MCP
// request: parse \"url\": invalid URL".
base::Result<boost::urls::url> parseMCPURL(std::string_view mcpURL);

// POSTs `message` to `mcpURL` with the bearer credential and classifies the
// answer. Errors: "create remote MCP request: %w", "contact Quorvane MCP
// endpoint: %w", "read Quorvane MCP response: %w", "Quorvane MCP response
// exceeded 8388608 bytes", "Quorvane MCP endpoint returned invalid JSON",
// "Quorvane MCP endpoint returned HTTP %d: %s".
base::Result<ForwardReply> forwardMCP(const base::Context::Ptr& ctx,
                                      const platform::HttpClient& client, std::string_view mcpURL,
                                      std::string_view credential, std::string_view message);
// The same with the endpoint parsed by parseMCPURL. `message` is sent from
// where it is, without a copy.
base::Result<ForwardReply> forwardMCP(const base::Context::Ptr& ctx,
                                      const platform::HttpClient& client,
                                      const boost::urls::url_view& endpoint,
                                      std::string_view credential, std::string_view message);

// Classifies the answer of a finished exchange by its status and its whole
// body (read with one byte more than kMaxMessageBytes allowed, so that an
// oversized body shows): a 202 with a blank body is accepted; any other 2xx
// body must be one JSON text and is the reply, trimmed. Errors: "Quorvane MCP
// response exceeded 8388608 bytes", "Quorvane MCP endpoint returned invalid
// JSON", "Quorvane MCP endpoint returned HTTP %d: %s" (compactRemoteError).
base::Result<ForwardReply> classifyReply(int status, std::string body);

// A failed reply's body as a short text: trimmed, "empty response" when
// nothing is left, cut after 500 bytes with "…" appended.
std::string compactRemoteError(std::string_view body);

}  // namespace cli
