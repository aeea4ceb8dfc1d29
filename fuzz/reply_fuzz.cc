// Fuzzes how a reply of the MCP endpoint is classified by its status and body, and the line the
// bridge writes for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/strings.h"
#include "cli/bridge.h"
#include "cli/forward.h"
#include "fuzz/input.h"
#include "fuzz/normalize.h"
#include "json/json.h"

namespace {

// The statuses that each take their own way, then any other.
int statusOf(std::uint8_t pick, std::uint8_t more) {
  static constexpr int kStatuses[] = {200, 201, 202, 204, 299, 300, 302, 400, 401, 500, 199, 600};
  constexpr std::size_t kCount = sizeof(kStatuses) / sizeof(kStatuses[0]);
  if (pick < kCount) return kStatuses[pick];
  return 100 + ((pick << 8) | more) % 500;
}

bool isTrimmed(std::string_view s) { return base::TrimSpace(s) == s; }

void expectErrorLine(const std::string& message) {
  base::StringWriter out;
  cli::writeBridgeError(out, std::nullopt, message);
  std::string_view line(out.text);
  if (line.empty() || line.back() != '\n') std::abort();
  line.remove_suffix(1);
  if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
  if (!json::Valid(line) || !fuzz::IsUTF8(line)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t pick = in.Byte();
  int status = statusOf(pick, in.Byte());
  // Bodies past the size cap, which comes before all else, are left to the
  // unit tests: building them would make each run slow.
  std::string body(in.Rest());

  base::Result<cli::ForwardReply> r = cli::classifyReply(status, body);
  std::string_view trimmed = base::TrimSpace(body);
  bool success = status >= 200 && status <= 299;
  if (r.has_value()) {
    if (!success) std::abort();
    if (r->accepted != (status == 202 && trimmed.empty())) std::abort();
    if (r->accepted) {
      if (!r->reply.empty()) std::abort();
      return 0;
    }
    // A reply is the body trimmed, one JSON text, and stays one once the
    // bridge has taken its line breaks out.
    if (r->reply != trimmed || !isTrimmed(r->reply) || !json::Valid(r->reply)) std::abort();
    std::string joined = r->reply;
    joined.erase(
        std::remove_if(joined.begin(), joined.end(), [](char c) { return c == '\r' || c == '\n'; }),
        joined.end());
    if (!json::Valid(joined)) std::abort();
    return 0;
  }
  const std::string message = r.error().Message();
  if (success) {
    if (json::Valid(body) || message != "Quorvane MCP endpoint returned invalid JSON") std::abort();
  } else if (message != "Quorvane MCP endpoint returned HTTP " + std::to_string(status) + ": " +
                            cli::compactRemoteError(body)) {
    std::abort();
  }
  expectErrorLine(message);
  return 0;
}
