// The JSON-RPC records of the bridge: requests as read, responses and errors as written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.h"
#include "json/raw.h"

namespace mcpprotocol {

// A request as read back from an input line. Only the bridge's error path
// reads it, to learn the id it must answer. The id and the parameters stay
// text, so that no nesting within them, however deep, costs a tree.
struct JSONRPCRequest {
  std::string JSONRPC;               // jsonrpc
  std::optional<json::RawValue> ID;  // id: any JSON value; absent for null or none
  std::string Method;                // method
  std::string Params;                // params, JSON text as it stands; empty when absent
};

// Fills `req` from one JSON text, member by member in document order, names
// matched exactly or else ignoring ASCII case; null leaves a field as it was.
// When `text` is not one JSON text nothing is filled and the reader's error
// is returned. Members of the wrong kind fail the decoding but do not keep
// the others, `id` included, from being read.
base::Result<void> DecodeRequest(std::string_view text, JSONRPCRequest& req);

struct JSONRPCError {
  std::int64_t Code = 0;                   // code
  std::string Message;                     // message
  std::optional<boost::json::value> Data;  // data, omitted when absent
};

struct JSONRPCResponse {
  std::string JSONRPC;                       // jsonrpc
  std::optional<json::RawValue> ID;          // id, written as null when absent
  std::optional<boost::json::value> Result;  // result, omitted when absent
  std::optional<JSONRPCError> Error;         // error, omitted when absent
};

// The response as one compact JSON object, members in the order above, its
// id written as json::AppendValue writes a raw value.
std::string Encode(const JSONRPCResponse& resp);

}  // namespace mcpprotocol
