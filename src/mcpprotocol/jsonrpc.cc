// Reading and writing the JSON-RPC records.
#include "mcpprotocol/jsonrpc.h"

#include <optional>

#include "base/strings.h"
#include "json/decode.h"
#include "json/json.h"
#include "json/tokens.h"
#include "json/writer.h"

namespace mcpprotocol {
namespace {

// Fills `field` from a member's value text, which must be a string.
base::Result<void> setText(std::string_view value, std::string_view name, std::string* field) {
  // The first character alone tells a string from the other JSON kinds; `value` must not be empty,
  // since front() reads it unchecked.
  if (value.front() != '"') {
    return json::KindError(json::KindOf(value), "text field \"" + std::string(name) + "\"");
  }
  // The unescaped text is appended, so without this a repeated member would add to the earlier
  // value instead of replacing it.
  field->clear();
  // Drops the two quotation marks: "x" has size 3, so substr(1, 1) leaves x.
  json::AppendUnescaped(*field, value.substr(1, value.size() - 2));
  return base::Ok();
}

// Reads one member into its field; unknown members are of no concern.
base::Result<void> setMember(std::string_view name, std::string_view value, JSONRPCRequest& req) {
  if (value == "null") return base::Ok();
  if (base::EqualFoldAscii(name, "id")) {
    base::Result<json::RawValue> id = json::RawValue::From(value);
    if (!id.has_value()) return id.error();
    // A later match overwrites an earlier one: {"id":7,"Id":"x"} ends with "x".
    req.ID = std::move(*id);
  } else if (base::EqualFoldAscii(name, "params")) {
    req.Params = std::string(value);
  } else if (base::EqualFoldAscii(name, "jsonrpc")) {
    return setText(value, "jsonrpc", &req.JSONRPC);
  } else if (base::EqualFoldAscii(name, "method")) {
    return setText(value, "method", &req.Method);
  }
  return base::Ok();
}

}  // namespace

base::Result<void> DecodeRequest(std::string_view text, JSONRPCRequest& req) {
  std::optional<base::Error> first;
  base::Result<void> walked =
      json::ForEachMember(text, [&](std::string_view name, std::string_view value) {
        // The callback returns nothing, so a bad member cannot end the walk: in
        // {"method":5,"id":"x"} the error of `method` is kept in `first` and the id is still read.
        base::Result<void> r = setMember(name, value, req);
        if (!r.has_value() && !first) first = r.error();
      });
  // A failure of the walk itself takes precedence over a member's error.
  if (!walked.has_value()) return walked.error();
  if (first) return *first;
  return base::Ok();
}

std::string Encode(const JSONRPCResponse& resp) {
  std::string out = "{\"jsonrpc\":";
  json::AppendString(out, resp.JSONRPC);
  out += ",\"id\":";
  // Unlike result and error, the id is written even when absent.
  if (resp.ID) {
    json::AppendValue(out, *resp.ID);
  } else {
    out += "null";
  }
  if (resp.Result) {
    out += ",\"result\":";
    json::AppendValue(out, *resp.Result);
  }
  // Tested apart from the result, so the caller decides which of the two appears.
  if (resp.Error) {
    out += ",\"error\":{\"code\":";
    out += std::to_string(resp.Error->Code);
    out += ",\"message\":";
    json::AppendString(out, resp.Error->Message);
    if (resp.Error->Data) {
      out += ",\"data\":";
      json::AppendValue(out, *resp.Error->Data);
    }
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace mcpprotocol
