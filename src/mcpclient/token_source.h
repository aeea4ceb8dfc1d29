// The token source: hands out a valid OAuth access token for one saved sign-in and keeps it fresh.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/instant.h"
#include "base/result.h"
#include "mcpclient/files.h"
#include "mcpclient/oauth_state.h"
#include "platform/http_client.h"

namespace mcpclient {

// "Quorvane sign-in expired": the token endpoint turned the saved refresh
// token down. One value for the whole process; find it with base::Is.
const base::Error& errSignInExpired();

// "saved Quorvane sign-in belongs to a different MCP endpoint". One value
// for the whole process; find it with base::Is.
const base::Error& errWrongEndpoint();

// Where a sign-in is stored and locked. Abstract so that the token source
// knows nothing of files, and tests can count and fail each step.
class Persister {
 public:
  virtual ~Persister() = default;

  // The state as currently saved; not to be used on an error.
  virtual base::Result<OAuthState> Load() = 0;
  // Takes the lock between processes, held until the guard is released or
  // destroyed. On an error nothing is held.
  virtual base::Result<LockGuard> Lock(const base::Context::Ptr& ctx) = 0;
  // Stores `state` for later Load calls, here and in other processes.
  virtual base::Result<void> Save(const OAuthState& state) = 0;
};

// A token with this much left or less is refreshed rather than handed out.
inline constexpr std::chrono::seconds kFreshnessMargin{60};

// What tests may put in place of the defaults.
struct TokenSourceOptions {
  std::function<base::Instant()> now;            // empty: the wall clock
  std::shared_ptr<platform::HttpClient> client;  // empty: its own, 20 s per request
};

// Keeps an access token fresh for the endpoint it was signed in for. While
// the token has more than kFreshnessMargin left, Token answers from memory. Then
// it takes the persister's lock, adopts a sign-in that another process has
// saved in the meantime, and only when that is not fresh either spends the
// refresh token and saves the new tokens, all before releasing the lock. So
// of several processes sharing one saved sign-in, only one spends a given
// refresh token. Safe for concurrent use: one caller at a time runs Token.
class TokenSource {
 public:
  TokenSource(const TokenSource&) = delete;
  TokenSource& operator=(const TokenSource&) = delete;

  // A copy of the sign-in as this source knows it now.
  OAuthState State() const;

  // An access token for `mcpURL`, the endpoint the caller is about to
  // contact (compared with the sign-in's after trimming white space and
  // trailing slashes, nothing else). Errors:
  // - "saved Quorvane sign-in belongs to a different MCP endpoint; run
  //   <command> again for that endpoint" (errWrongEndpoint), touching nothing;
  // - the persister's Lock error, unchanged;
  // - "Quorvane sign-in expired; run <command> again" (errSignInExpired)
  //   when the token endpoint answers 400 or 401 or an invalid token response,
  //   and when the persister's Load finds no saved sign-in at all
  //   (platform::IsNotExist): it was removed, so nothing is refreshed or
  //   saved. A saved sign-in that cannot be read or is incomplete is ignored
  //   and the refresh goes ahead from memory;
  // - "refresh Quorvane sign-in: <cause>" for any other failed refresh;
  // - "save refreshed Quorvane sign-in: <cause>" when the new tokens could
  //   not be saved; they are kept in memory all the same.
  // A refreshed sign-in is not saved over a complete sign-in for another
  // endpoint that the persister now holds; the new tokens stay in memory.
  base::Result<std::string> Token(const base::Context::Ptr& ctx, std::string_view mcpURL);

 private:
  friend std::shared_ptr<TokenSource> NewTokenSource(OAuthState, std::shared_ptr<Persister>,
                                                     std::string, TokenSourceOptions);
  TokenSource(OAuthState initial, std::shared_ptr<Persister> persister, std::string command,
              TokenSourceOptions options);

  // What a reload under the lock found.
  enum class Reloaded {
    kIgnored,          // unreadable or incomplete: go on from memory
    kRemoved,          // no file: the sign-in was removed
    kAdopted,          // became `state`
    kOtherSignIn,      // a complete sign-in for another endpoint
    kOlderThanMemory,  // still holds the refresh token an unsaved refresh spent
  };

  bool usable(const OAuthState& candidate) const;
  Reloaded reload();
  base::Result<std::string> refresh(const base::Context::Ptr& ctx, bool save);
  base::Error refreshFailure(const base::Error& cause) const;
  // "Quorvane sign-in expired; run <command> again", wrapping errSignInExpired.
  base::Error expired() const;

  mutable std::mutex mu_;
  OAuthState state_;
  std::shared_ptr<Persister> persister_;  // may be null: memory only
  std::string command_;
  std::shared_ptr<platform::HttpClient> client_;
  std::function<base::Instant()> now_;
  // The refresh token that a refresh spent when its result could not be
  // saved: the persister still holds it, so a reload that finds it is older
  // than memory. Empty once a save succeeds or a newer sign-in is adopted.
  std::string unsavedSpent_;
};

// A source for `initial`, storing and locking through `persister` when it
// is not null, naming `command` as the way to sign in again. The source gets
// its own HTTP client with a time limit of 20 seconds per request and reads
// the wall clock, unless `options` gives others.
std::shared_ptr<TokenSource> NewTokenSource(OAuthState initial,
                                            std::shared_ptr<Persister> persister,
                                            std::string command, TokenSourceOptions options = {});

}  // namespace mcpclient
