// Fuzzes the endpoint address rules: a canonical address canonicalises to itself; an origin never
// reads back as another origin; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/oauth_origin.h"
#include "mcpclient/mcp_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // An authority with colons beyond its port's gives a bracketed host that is no IP literal, so
  // its origin text does not parse as a URL again: empty, never another origin.
  std::string origin = cli::originOf(raw);
  if (!origin.empty()) {
    std::string again = cli::originOf(origin);
    if (!again.empty() && again != origin) std::abort();
  }

  auto canonical = mcpclient::CanonicalMCPURL(raw);
  if (!canonical.has_value()) return 0;
  auto again = mcpclient::CanonicalMCPURL(*canonical);
  if (!again.has_value() || *again != *canonical) std::abort();
  (void)cli::originOf(*canonical);
  return 0;
}
