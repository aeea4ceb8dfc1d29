// The saved sign-in on disk: where it lives, its persister, and loading it for the bridge and
// commands.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "mcpclient/token_source.h"
#include "platform/files.h"
#include "platform/process_env.h"

namespace cli {

// The credentials file of the user: the configuration directory, then
// "quorvane-mcp", then "credentials.json". The configuration directory is
// platform::UserConfigDir of `env` and `account`: %AppData% on Windows,
// $XDG_CONFIG_HOME (when absolute) or $HOME/.config on Linux,
// $HOME/Library/Application Support on macOS, and when the environment
// names none, the same folder as the system records it for the account;
// when there is none, or it is blank, the relative directory ".config".
std::string credentialsFilePath(const platform::EnvLookup& env,
                                const platform::AccountFolderLookup& account);

// The path under `configDir` as the platform gave it (nothing when it knows
// none); the rule of credentialsFilePath, apart from asking the platform.
std::string credentialsFilePathIn(const std::optional<std::string>& configDir);

// The persister over one credentials file: private atomic writes, and the
// lock file `path` + ".lock" beside it.
class bridgeCredentialFile final : public mcpclient::Persister {
 public:
  explicit bridgeCredentialFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The file as saved: ReadPrivateJSON's errors.
  base::Result<mcpclient::OAuthState> Load() override;
  // LockFile with a time limit of 10 seconds, and its errors.
  base::Result<mcpclient::LockGuard> Lock(const base::Context::Ptr& ctx) override;
  // WritePrivateJSON's errors.
  base::Result<void> Save(const mcpclient::OAuthState& state) override;

 private:
  std::string path_;
};

// The saved credentials: the file they were loaded from and their token source.
struct oauthCredentials {
  std::string path;
  std::shared_ptr<mcpclient::TokenSource> source;
};

// Reads the saved sign-in at credentialsFilePath(env, account), without the lock, and
// wraps it in a token source that refreshes and saves through a
// bridgeCredentialFile for the same path. Changes nothing on disk. An
// expired token or another endpoint is no failure here (Token sees to
// those). Errors: ReadPrivateJSON's (the platform's not-found error when
// there is no file), or "saved Quorvane credentials are incomplete" when the
// endpoint, client ID, token endpoint or refresh token is empty.
base::Result<std::shared_ptr<oauthCredentials>> loadCredentials(
    const platform::EnvLookup& env, const platform::AccountFolderLookup& account);

}  // namespace cli
