// Fuzzes the endpoint address rules: a canonical address canonicalises to itself; origins never
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/oauth_origin.h"
#include "mcpclient/mcp_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string origin = cli::originOf(raw);
  if (!origin.empty() && cli::originOf(origin) != origin) std::abort();

  auto canonical = mcpclient::CanonicalMCPURL(raw);
  if (!canonical.has_value()) return 0;
  auto again = mcpclient::CanonicalMCPURL(*canonical);
  if (!again.has_value() || *again != *canonical) std::abort();
  (void)cli::originOf(*canonical);
  return 0;
}
