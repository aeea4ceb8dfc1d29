// Fuzzes the short form of a failed reply's body and the error line that carries it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/strings.h"
#include "cli/bridge.h"
#include "cli/forward.h"
#include "fuzz/normalize.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string compact = cli::compactRemoteError(body);

  std::string_view trimmed = base::TrimSpace(body);
  std::string want;
  if (trimmed.empty()) {
    want = "empty response";
  } else if (trimmed.size() <= 500) {
    want = std::string(trimmed);
  } else {
    // The cut counts bytes, not characters, so it can split a multi-byte character and leave
    // `compact` malformed. The appended bytes are the ellipsis U+2026, three more on top of the
    // 500.
    want = std::string(trimmed.substr(0, 500)) + "\xE2\x80\xA6";
  }
  if (compact != want) std::abort();

  base::StringWriter out;
  cli::writeBridgeError(out, std::nullopt, "Quorvane MCP endpoint returned HTTP 502: " + compact);
  std::string_view line(out.text);
  if (line.empty() || line.back() != '\n') std::abort();
  // Only the final newline is taken off, so a line break carried over from the body would still be
  // found below. The UTF-8 check then covers bodies that were malformed or cut mid-character.
  line.remove_suffix(1);
  if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
  if (!json::Valid(line) || !fuzz::IsUTF8(line)) std::abort();
  return 0;
}
