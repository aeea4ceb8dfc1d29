// Fuzzes id extraction and the error-line writer: every accepted line is answered with one valid
// JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/io.h"
#include "cli/bridge.h"
#include "fuzz/normalize.h"
#include "json/json.h"
#include "mcpprotocol/jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!json::Valid(line)) return 0;
  mcpprotocol::JSONRPCRequest req;
  (void)mcpprotocol::DecodeRequest(line, req);

  base::StringWriter out;
  cli::writeBridgeError(out, req.ID, "invalid JSON-RPC request");
  const std::string& written = out.text;
  if (written.empty() || written.back() != '\n') std::abort();
  std::string_view text(written.data(), written.size() - 1);
  if (text.find_first_of("\r\n") != std::string_view::npos) std::abort();
  if (!fuzz::IsUTF8(text)) std::abort();
  auto parsed = json::Parse(text);
  if (!parsed.has_value() || !parsed->is_object()) std::abort();

  // The id reads back as the line's own id after the writer's normalisations.
  const boost::json::value* id = parsed->as_object().if_contains("id");
  if (id == nullptr) std::abort();
  boost::json::value want = nullptr;
  if (req.ID.has_value()) {
    auto original = json::Parse(req.ID->Text());
    if (!original.has_value()) std::abort();
    // Names that meet once repaired come back as one, whichever the reader keeps.
    if (fuzz::NamesMeetWhenRepaired(*original)) return 0;
    want = fuzz::Normalize(*original);
  }
  if (fuzz::Normalize(*id) != want) std::abort();
  return 0;
}
