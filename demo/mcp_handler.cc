// The demo endpoint's MCP side: JSON-RPC answers to initialize, ping, tools/list and the echo tool.
#include "demo/mcp_handler.h"

#include <optional>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "mcpprotocol/protocol_version.h"

namespace demo {
namespace {

namespace json = boost::json;

// Reads one JSON-RPC message, picks the code for its method and returns the answer as text with an
// HTTP status. AnswerMCP sorts out bodies that cannot be dispatched; dispatch and the functions
// behind it return an Outcome, which encodeResponse wraps in the envelope with the caller's id.
// Nothing is kept between calls, so tools/list and tools/call work without an earlier initialize.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// What one method yields: a result, or a JSON-RPC error code and message.
struct Outcome {
  std::optional<json::value> result;
  int code = 0;
  std::string message;
};

Outcome ok(json::value result) { return {std::move(result), 0, {}}; }
Outcome fail(int code, std::string message) { return {std::nullopt, code, std::move(message)}; }

std::string encodeResponse(const json::value& id, Outcome outcome) {
  json::object response;
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  // An empty object is still a result, so ping answers with `"result":{}`, and a response never
  // carries both members.
  if (outcome.result) {
    response["result"] = std::move(*outcome.result);
  } else {
    response["error"] = {{"code", outcome.code}, {"message", outcome.message}};
  }
  return json::serialize(response);
}

Outcome initialize() {
  // The endpoint speaks the revision that the bridge does.
  return ok({{"protocolVersion", mcpprotocol::kProtocolVersion},
             {"capabilities", {{"tools", json::object()}}},
             {"serverInfo", {{"name", "quorvane-demo-endpoint"}, {"version", "1.0.0"}}}});
}

Outcome listTools() {
  // callTool checks the same rule by hand, so a change to this schema needs one there too.
  json::object schema{{"type", "object"},
                      {"properties", {{"text", {{"type", "string"}}}}},
                      {"required", json::array{"text"}}};
  json::object echo{{"name", "echo"},
                    {"description", "Returns the given text unchanged."},
                    {"inputSchema", std::move(schema)}};
  return ok({{"tools", json::array{std::move(echo)}}});
}

// The echo tool hands back its `text` argument as one text content item.
Outcome callTool(json::value* params) {
  // A missing params, one that is no object and one without a name all end as a null `name` and
  // share one error.
  json::object* p = params ? params->if_object() : nullptr;
  json::value* name = p ? p->if_contains("name") : nullptr;
  if (name == nullptr || !name->is_string())
    return fail(kInvalidParams, "tools/call needs a tool name");
  if (name->get_string() != "echo") {
    // tools/call itself exists, so a wrong tool name counts as bad parameters, not as an unknown
    // method.
    return fail(kInvalidParams, "Unknown tool: " + std::string(name->get_string()));
  }
  json::value* args = p->if_contains("arguments");
  json::value* text = args && args->is_object() ? args->get_object().if_contains("text") : nullptr;
  if (text == nullptr || !text->is_string())
    return fail(kInvalidParams, "echo needs a string argument \"text\"");
  // Moves the string out of the parsed message, which is why params is not const; "hi" becomes
  // {"type":"text","text":"hi"}.
  json::object item{{"type", "text"}, {"text", std::move(text->get_string())}};
  return ok({{"content", json::array{std::move(item)}}, {"isError", false}});
}

Outcome dispatch(std::string_view method, json::value* params) {
  if (method == "initialize") return initialize();
  if (method == "ping") return ok(json::object());
  if (method == "tools/list") return listTools();
  if (method == "tools/call") return callTool(params);
  return fail(kMethodNotFound, "Method not found: " + std::string(method));
}

}  // namespace

MCPReply AnswerMCP(std::string_view body) {
  boost::system::error_code ec;
  // With `ec` given, malformed text is reported there instead of thrown.
  json::value message = json::parse(body, ec);
  if (ec) return {400, encodeResponse(nullptr, fail(kParseError, "Parse error"))};
  // Valid JSON of another kind, such as an array of requests, gives a null pointer here and is
  // refused whole.
  json::object* object = message.if_object();
  if (object == nullptr)
    return {400, encodeResponse(nullptr, fail(kInvalidRequest, "Invalid Request"))};

  // if_contains also finds a member whose value is null, so a request with `"id":null` still gets
  // an answer.
  json::value* id = object->if_contains("id");
  json::value* method = object->if_contains("method");
  // Notifications and the client's own responses need no answer.
  if (id == nullptr || method == nullptr) return {202, {}};
  if (!method->is_string())
    return {200, encodeResponse(*id, fail(kInvalidRequest, "Invalid Request"))};
  return {200, encodeResponse(*id, dispatch(method->get_string(), object->if_contains("params")))};
}

}  // namespace demo
