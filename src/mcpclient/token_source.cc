// The token source: answers from memory while the token is fresh, else reloads, refreshes and saves
// under the lock.
#include "mcpclient/token_source.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/strings.h"
#include "mcpclient/oauth_error.h"
#include "mcpclient/tokens.h"
#include "platform/files.h"

namespace mcpclient {
namespace {

constexpr std::chrono::seconds kRefreshTimeLimit{20};

// The endpoint as the caller names it, compared byte for byte with the
// sign-in's: only surrounding white space and trailing slashes are dropped.
std::string_view normalizedURL(std::string_view url) {
  url = base::TrimSpace(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// A lifetime in whole seconds as a duration; lifetimes beyond what 64 bits
// of nanoseconds hold (about 292 years) are cut to that.
std::chrono::nanoseconds lifetime(std::int64_t seconds) {
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  return std::chrono::seconds(std::min(seconds, kMaxSeconds));
}

// True when `e`, or any error it wraps, is an OAuthError for status 400 or 401.
bool rejectedByServer(const base::Error& e) {
  for (const base::ErrorNode* n = e.Node(); n != nullptr; n = n->Cause().get()) {
    if (auto* oauth = dynamic_cast<const OAuthError*>(n); oauth != nullptr && oauth->Rejected()) {
      return true;
    }
  }
  return false;
}

}  // namespace

const base::Error& errSignInExpired() {
  static const base::Error e = base::NewError("Quorvane sign-in expired");
  return e;
}

const base::Error& errWrongEndpoint() {
  static const base::Error e =
      base::NewError("saved Quorvane sign-in belongs to a different MCP endpoint");
  return e;
}

TokenSource::TokenSource(OAuthState initial, std::shared_ptr<Persister> persister,
                         std::string command, TokenSourceOptions options)
    : state_(std::move(initial)),
      persister_(std::move(persister)),
      command_(std::move(command)),
      client_(options.client ? std::move(options.client)
                             : std::make_shared<platform::HttpClient>(kRefreshTimeLimit)),
      now_(options.now ? std::move(options.now) : base::Instant::Now) {}

std::shared_ptr<TokenSource> NewTokenSource(OAuthState initial,
                                            std::shared_ptr<Persister> persister,
                                            std::string command, TokenSourceOptions options) {
  return std::shared_ptr<TokenSource>(new TokenSource(std::move(initial), std::move(persister),
                                                      std::move(command), std::move(options)));
}

OAuthState TokenSource::State() const {
  std::lock_guard<std::mutex> hold(mu_);
  return state_;
}

bool TokenSource::usable(const OAuthState& candidate) const {
  if (base::IsBlank(candidate.AccessToken)) return false;
  // Read last: a blank token needs no clock.
  return candidate.ExpiresAt.Sub(now_()) > kFreshnessMargin;
}

base::Result<std::string> TokenSource::Token(const base::Context::Ptr& ctx,
                                             std::string_view mcpURL) {
  std::lock_guard<std::mutex> hold(mu_);
  if (normalizedURL(mcpURL) != state_.MCPURL) {
    return base::WrapWithMessage(
        errWrongEndpoint().Message() + "; run " + command_ + " again for that endpoint",
        errWrongEndpoint());
  }
  if (usable(state_)) return state_.AccessToken;
  if (!persister_) return refresh(ctx, /*save=*/false);

  // Declared after `hold`, so the file lock is given back before `mu_` on
  // every way out.
  base::Result<LockGuard> lock = persister_->Lock(ctx);
  if (!lock.has_value()) return lock.error();
  Reloaded found = reload();
  // The file is gone: `logout` removed the sign-in. Refreshing and saving
  // now would sign the user in again without asking.
  if (found == Reloaded::kRemoved) return expired();
  if (found == Reloaded::kAdopted && usable(state_)) return state_.AccessToken;
  // Saving over a newer sign-in for another endpoint would lose it.
  return refresh(ctx, /*save=*/found != Reloaded::kOtherSignIn);
}

TokenSource::Reloaded TokenSource::reload() {
  base::Result<OAuthState> loaded = persister_->Load();
  if (!loaded.has_value()) {
    return platform::IsNotExist(loaded.error()) ? Reloaded::kRemoved : Reloaded::kIgnored;
  }
  if (!loaded->Complete()) return Reloaded::kIgnored;
  if (loaded->MCPURL != state_.MCPURL) return Reloaded::kOtherSignIn;
  if (!unsavedSpent_.empty() && loaded->RefreshToken == unsavedSpent_) {
    return Reloaded::kOlderThanMemory;
  }
  state_ = std::move(*loaded);
  unsavedSpent_.clear();
  return Reloaded::kAdopted;
}

base::Result<std::string> TokenSource::refresh(const base::Context::Ptr& ctx, bool save) {
  base::Result<TokenResponse> fresh = RefreshTokens(ctx, *client_, state_.TokenEndpoint,
                                                    {.RefreshToken = state_.RefreshToken,
                                                     .ClientID = state_.ClientID,
                                                     .Resource = state_.MCPURL});
  if (!fresh.has_value()) return refreshFailure(fresh.error());
  state_.AccessToken = std::move(fresh->AccessToken);
  std::string spent = std::exchange(state_.RefreshToken, std::move(fresh->RefreshToken));
  state_.ExpiresAt = now_().UTC().Add(lifetime(fresh->ExpiresIn));
  if (!save) return state_.AccessToken;

  base::Result<void> saved = persister_->Save(state_);
  if (!saved.has_value()) {
    // The persister still holds the token spent first; later failed saves
    // leave it there too.
    if (unsavedSpent_.empty()) unsavedSpent_ = std::move(spent);
    return base::Wrap("save refreshed Quorvane sign-in", saved.error());
  }
  unsavedSpent_.clear();
  return state_.AccessToken;
}

base::Error TokenSource::refreshFailure(const base::Error& cause) const {
  if (rejectedByServer(cause) || base::Is(cause, errInvalidTokenResponse())) return expired();
  return base::Wrap("refresh Quorvane sign-in", cause);
}

base::Error TokenSource::expired() const {
  return base::WrapWithMessage(errSignInExpired().Message() + "; run " + command_ + " again",
                               errSignInExpired());
}

}  // namespace mcpclient
