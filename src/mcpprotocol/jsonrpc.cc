// Reading and writing the JSON-RPC records.
#include "mcpprotocol/jsonrpc.h"

#include "json/decode.h"
#include "json/json.h"
#include "json/writer.h"

namespace mcpprotocol {

base::Result<void> DecodeRequest(std::string_view text, JSONRPCRequest& req) {
  base::Result<boost::json::value> v = json::Parse(text);
  if (!v.has_value()) return v.error();
  return json::FieldSet()
      .Text("jsonrpc", &req.JSONRPC)
      .Any("id", &req.ID)
      .Text("method", &req.Method)
      .Custom("params",
              [&req](const boost::json::value& p) -> base::Result<void> {
                req.Params.clear();
                json::AppendValue(req.Params, p);
                return base::Ok();
              })
      .Decode(*v);
}

std::string Encode(const JSONRPCResponse& resp) {
  std::string out = "{\"jsonrpc\":";
  json::AppendString(out, resp.JSONRPC);
  out += ",\"id\":";
  if (resp.ID) {
    json::AppendValue(out, *resp.ID);
  } else {
    out += "null";
  }
  if (resp.Result) {
    out += ",\"result\":";
    json::AppendValue(out, *resp.Result);
  }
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
