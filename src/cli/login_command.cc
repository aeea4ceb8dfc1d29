// The login command: a browser sign-in held to the MCP endpoint's origin, saved for the bridge.
#include <chrono>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/credentials.h"
#include "cli/oauth_origin.h"
#include "cli/options.h"
#include "mcpclient/discovery.h"
#include "mcpclient/files.h"
#include "mcpclient/login.h"
#include "mcpclient/mcp_url.h"
#include "platform/process.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kSignInRequestLimit = 20s;

// Cancels the sign-in's context on every way out of the command, as the
// command promises, so that whatever the context holds is let go at once
// rather than when the last reference goes. Today's contexts hold no timer
// or thread for a cancel to release; the promise holds all the same.
class CancelOnExit {
 public:
  explicit CancelOnExit(base::Context::Ptr ctx) : ctx_(std::move(ctx)) {}
  ~CancelOnExit() { ctx_->Cancel(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  base::Context::Ptr ctx_;
};

// What presentAuthorizationURL shares with login: the outcome of the last
// origin check. Only the command's own thread touches it.
struct RefusalSlot {
  std::optional<base::Error> err;
};

void presentAuthorizationURL(const std::string& mcpURL, const std::string& authURL,
                             RefusalSlot& slot, const base::Context::Ptr& ctx, base::Writer& err) {
  base::Result<void> checked = checkEndpoint(mcpURL, authURL);
  slot.err = checked.has_value() ? std::nullopt : std::optional<base::Error>(checked.error());
  if (slot.err) {
    // Nothing is shown and no browser starts for an address off the origin.
    ctx->Cancel();
    return;
  }
  (void)err.WriteLine("Open this URL in your browser to connect Quorvane:");
  (void)err.WriteLine(authURL);
  if (!openBrowser(authURL).has_value()) {
    (void)err.WriteLine("Browser could not be opened automatically; use the URL above.");
  }
}

base::Error refusing(const base::Error& cause) { return base::Wrap("refusing to sign in", cause); }

}  // namespace

base::Result<void> openBrowser(const std::string& url) {
  return platform::StartDetached(platform::BrowserCommand(url));
}

base::Result<void> login(const std::vector<std::string>& args, const platform::EnvLookup& env,
                         const platform::AccountFolderLookup& account, base::Writer& err) {
  base::Result<std::string> raw = parseLoginFlags(args, env);
  if (!raw.has_value()) return raw.error();
  base::Result<std::string> mcpURL = mcpclient::CanonicalMCPURL(*raw);
  if (!mcpURL.has_value()) return mcpURL.error();

  base::Context::Ptr ctx = base::Context::WithCancel(base::Context::Background());
  CancelOnExit cancel(ctx);
  auto client = std::make_shared<platform::HttpClient>(
      pinnedToOrigin(platform::HttpClient(kSignInRequestLimit), *mcpURL));

  base::Result<mcpclient::ServerMetadata> metadata = mcpclient::Discover(ctx, *client, *mcpURL);
  if (!metadata.has_value()) return metadata.error();
  RefusalSlot slot;
  if (base::Result<void> valid = validateMetadata(*mcpURL, *metadata); !valid.has_value()) {
    return refusing(valid.error());
  }

  mcpclient::LoginConfig config;
  config.MCPURL = *mcpURL;
  config.ClientName = "Quorvane MCP bridge";
  config.HTTPClient = client;
  config.LoginCommand = "quorvane-mcp login";
  config.Present = [&](const std::string& authURL, const std::string&) {
    presentAuthorizationURL(*mcpURL, authURL, slot, ctx, err);
  };
  base::Result<mcpclient::OAuthState> state = mcpclient::Login(ctx, std::move(config));
  if (slot.err) return refusing(*slot.err);
  if (!state.has_value()) return state.error();

  // A revocation address off the origin is forgotten rather than trusted.
  if (!checkEndpoint(*mcpURL, state->RevocationEndpoint).has_value()) {
    state->RevocationEndpoint.clear();
  }
  if (auto saved = mcpclient::WritePrivateJSON(credentialsFilePath(env, account), *state);
      !saved.has_value()) {
    return saved.error();
  }
  (void)err.WriteLine(
      "Quorvane MCP is connected. Add the downloaded quorvane-mcp executable to your MCP client "
      "configuration.");
  return base::Ok();
}

}  // namespace cli
