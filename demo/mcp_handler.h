// The demo endpoint's MCP side: JSON-RPC answers to initialize, ping, tools/list and the echo tool.
#pragma once

#include <string>
#include <string_view>

namespace demo {

// The HTTP answer to one POSTed MCP message.
struct MCPReply {
  int status = 200;
  std::string body;  // one compact JSON text, or empty for 202
};

// Answers one POSTed body.
// - A request (an object with `id` and `method`) gets 200 and a JSON-RPC
//   response carrying its id: the method's result, or a JSON-RPC error
//   (-32601 for an unknown method, -32602 for bad tools/call parameters).
// - A notification (no `id`) or a client's response (no `method`) gets 202
//   with an empty body.
// - A body that is not one JSON object gets 400 and a JSON-RPC error with id
//   null (-32700 when it does not parse, -32600 otherwise).
MCPReply AnswerMCP(std::string_view body);

}  // namespace demo
