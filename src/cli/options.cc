// The options of the bridge and of login, and their environment.
#include "cli/options.h"

#include <chrono>

#include "base/strings.h"
#include "cli/flags.h"

#ifndef QUORVANE_DEFAULT_MCP_URL
#error "QUORVANE_DEFAULT_MCP_URL comes from the build settings"
#endif

namespace cli {

// Turns command-line arguments and environment variables into the bridge's settings and the login
// URL. Both parsers look up QUORVANE_MCP_URL through getenv first and register the result as the
// default of the url option, so an option on the command line wins over the variable, and the
// variable over the built-in URL. Environment values and the API key are trimmed, but a URL given
// as an option is passed on as typed.
std::string getenv(const platform::EnvLookup& env, std::string_view name,
                   std::string_view fallback) {
  const std::string value = env(name).value_or("");
  std::string_view trimmed = base::TrimSpace(value);
  if (trimmed.empty()) return std::string(fallback);
  return std::string(trimmed);
}

std::string_view defaultMCPURL() { return QUORVANE_DEFAULT_MCP_URL; }

base::Result<BridgeFlags> parseBridgeFlags(const std::vector<std::string>& args,
                                           const platform::EnvLookup& env, base::Writer& errOut) {
  // Read before parsing, so the usage listing shows the effective default.
  std::string urlDefault = getenv(env, "QUORVANE_MCP_URL", defaultMCPURL());

  BridgeFlags f;
  FlagSet flags("quorvane-mcp", errOut);
  // The default stays empty and the key variables are read only after parsing, so the usage
  // listing does not print a key taken from the environment.
  flags.String("api-key", &f.apiKey, "",
               "Quorvane API key (or set MORLITH_API_KEY or QUORVANE_API_KEY)");
  flags.String("url", &f.mcpURL, urlDefault, "Remote Quorvane MCP endpoint");
  flags.Duration("timeout", &f.timeout, std::chrono::minutes(5),
                 "Maximum time to wait for one MCP response (for example 5m; a fresh Google "
                 "search usually takes 20-35s and can take up to 2 minutes)");
  base::Result<void> parsed = flags.Parse(args);
  if (!parsed.has_value()) return parsed.error();

  f.apiKey = std::string(base::TrimSpace(f.apiKey));
  // An option of only blanks has just been trimmed to empty, so it counts as not given. The first
  // non-empty variable ends the search; if both are blank the key stays empty and parsing still
  // succeeds.
  for (const char* name : {"MORLITH_API_KEY", "QUORVANE_API_KEY"}) {
    if (!f.apiKey.empty()) break;
    f.apiKey = getenv(env, name, "");
  }
  return f;
}

base::Result<std::string> parseLoginFlags(const std::vector<std::string>& args,
                                          const platform::EnvLookup& env) {
  // A failed parse is one usage line.
  class DiscardWriter : public base::Writer {
   public:
    base::Result<void> Write(std::string_view) override { return base::Ok(); }
  } discard;
  std::string url;
  FlagSet flags("login", discard);
  flags.String("url", &url, getenv(env, "QUORVANE_MCP_URL", defaultMCPURL()), "Quorvane MCP URL");
  // The parser's own error is dropped here, so a help request and a bad option end in the same
  // line. That line names the built-in URL even when QUORVANE_MCP_URL is set.
  if (!flags.Parse(args).has_value()) {
    return base::NewError("usage: quorvane-mcp login [--url " + std::string(defaultMCPURL()) + "]");
  }
  return url;
}

}  // namespace cli
