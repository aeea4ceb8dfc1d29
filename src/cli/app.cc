// Command dispatch, options and exit statuses.
#include "cli/app.h"

#include "cli/bridge.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/options.h"
#include "cli/printable.h"

namespace cli {
namespace {

// Turns the first argument into a command, or else runs the bridge, and maps the outcome to an
// exit status. Commands and the bridge end through this helper, which writes a failure to err,
// while option errors and a missing sign-in return 2 directly. A first word that is no command
// falls through to the option parser.
int finish(const base::Result<void>& r, base::Writer& err) {
  if (r.has_value()) return 0;
  (void)err.WriteLine(printable(r.error().Message()));
  return 1;
}

}  // namespace

int runMain(const std::vector<std::string>& args, const platform::EnvLookup& env,
            const platform::AccountFolderLookup& account, base::Reader& in, base::Writer& out,
            base::Writer& err) {
  if (!args.empty()) {
    const std::string& word = args.front();
    if (word == "login") {
      return finish(login({args.begin() + 1, args.end()}, env, account, err), err);
    }
    if (word == "logout") return finish(logout(env, account), err);
    if (word == "status") return finish(credentialStatus(env, account, out), err);
  }
  base::Result<BridgeFlags> flags = parseBridgeFlags(args, env, err);
  if (!flags.has_value()) return base::Is(flags.error(), ErrHelp()) ? 0 : 2;

  bridgeConfig cfg{flags->mcpURL, flags->apiKey, nullptr, flags->timeout};
  // A given key wins, so the saved sign-in is read only when there is none.
  if (cfg.apiKey.empty()) {
    auto creds = loadCredentials(env, account);
    if (!creds.has_value()) {
      (void)err.WriteLine("Sign in first with: quorvane-mcp login");
      return 2;
    }
    cfg.oauth = *creds;
  }
  return finish(runBridge(in, out, std::move(cfg)), err);
}

}  // namespace cli
