// The logout and status commands over the saved sign-in.
#include <chrono>

#include "base/instant.h"
#include "cli/commands.h"
#include "cli/credentials.h"
#include "mcpclient/tokens.h"
#include "platform/files.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kRevocationLimit = 10s;

// Revokes the loaded sign-in's refresh token; the outcome, not the load, counts.
base::Result<void> revokeSaved(const oauthCredentials& creds) {
  mcpclient::OAuthState state = creds.source->State();
  base::Context::Ptr ctx =
      base::Context::WithTimeout(base::Context::Background(), kRevocationLimit);
  platform::HttpClient client(kRevocationLimit);
  base::Result<void> r =
      mcpclient::Revoke(ctx, client, state.RevocationURL(), state.RefreshToken, state.ClientID);
  // The time limit is released as soon as the revocation is over, as the
  // command promises. Today's contexts hold no timer for this to release.
  ctx->Cancel();
  return r;
}

}  // namespace

base::Result<void> logout(const platform::EnvLookup& env,
                          const platform::AccountFolderLookup& account) {
  base::Result<void> revoked = base::Ok();
  if (auto creds = loadCredentials(env, account); creds.has_value()) {
    revoked = revokeSaved(**creds);
  }

  base::Result<void> removed = platform::Remove(credentialsFilePath(env, account));
  if (!removed.has_value()) {
    if (platform::IsNotExist(removed.error())) return base::Ok();
    return removed.error();
  }
  if (!revoked.has_value()) {
    return base::Wrap("local sign-in removed, but server revocation could not be confirmed",
                      revoked.error());
  }
  return base::Ok();
}

base::Result<void> credentialStatus(const platform::EnvLookup& env,
                                    const platform::AccountFolderLookup& account,
                                    base::Writer& out) {
  base::Result<std::shared_ptr<oauthCredentials>> creds = loadCredentials(env, account);
  if (!creds.has_value()) return base::NewError("not signed in");
  mcpclient::OAuthState state = (*creds)->source->State();
  // Whole seconds in UTC: a fraction is dropped, not rounded.
  base::Instant expires = base::Instant::FromUnix(state.ExpiresAt.Unix(), 0);
  return out.Write("Signed in to " + state.MCPURL + "; access token expires " +
                   expires.FormatRFC3339() + ".\n");
}

}  // namespace cli
