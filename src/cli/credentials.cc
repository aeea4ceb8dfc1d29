// The saved sign-in on disk: its path, its persister over the private file and lock, and loading
// it.
#include "cli/credentials.h"

#include <chrono>

#include "base/strings.h"
#include "mcpclient/files.h"
#include "platform/files.h"

namespace cli {
namespace {

constexpr std::chrono::seconds kLockTimeLimit{10};
// The token source puts this command into its expired sign-in error, as in "run quorvane-mcp login
// again".
constexpr char kSignInCommand[] = "quorvane-mcp login";

}  // namespace

std::string credentialsFilePathIn(const std::optional<std::string>& configDir) {
  std::string_view dir = ".config";
  // The view borrows the caller's string, which outlives the join below. A value of only spaces
  // keeps the default, giving the credentials file under the relative .config.
  if (configDir.has_value() && !base::IsBlank(*configDir)) dir = *configDir;
  return platform::JoinPath({dir, "quorvane-mcp", "credentials.json"});
}

std::string credentialsFilePath(const platform::EnvLookup& env,
                                const platform::AccountFolderLookup& account) {
  return credentialsFilePathIn(platform::UserConfigDir(env, account));
}

base::Result<mcpclient::OAuthState> bridgeCredentialFile::Load() {
  mcpclient::OAuthState state;
  base::Result<void> read = mcpclient::ReadPrivateJSON(path_, &state);
  // The error goes back unchanged, so a caller can still tell a file that does not exist from one
  // that cannot be read.
  if (!read.has_value()) return read.error();
  return state;
}

base::Result<mcpclient::LockGuard> bridgeCredentialFile::Lock(const base::Context::Ptr& ctx) {
  return mcpclient::LockFile(ctx, path_, kLockTimeLimit);
}

base::Result<void> bridgeCredentialFile::Save(const mcpclient::OAuthState& state) {
  return mcpclient::WritePrivateJSON(path_, state);
}

base::Result<std::shared_ptr<oauthCredentials>> loadCredentials(
    const platform::EnvLookup& env, const platform::AccountFolderLookup& account) {
  std::string path = credentialsFilePath(env, account);
  // Shared because the token source keeps using this persister for locking and saving after this
  // function returns; the path is copied since the result needs it too.
  auto file = std::make_shared<bridgeCredentialFile>(path);
  base::Result<mcpclient::OAuthState> state = file->Load();
  if (!state.has_value()) return state.error();
  // Must come before the move below, which leaves the state unfit to inspect.
  if (!state->Complete()) return base::NewError("saved Quorvane credentials are incomplete");
  auto source = mcpclient::NewTokenSource(std::move(*state), file, kSignInCommand);
  return std::make_shared<oauthCredentials>(oauthCredentials{path, std::move(source)});
}

}  // namespace cli
