// Token requests (code exchange and refresh) and token revocation, as a public OAuth client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "mcpclient/form.h"
#include "platform/http_client.h"

namespace mcpclient {

// The token endpoint's answer, values exactly as received. After a
// successful request the access token and the refresh token are not blank,
// TokenType is "bearer" in some letter case and ExpiresIn is positive.
struct TokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;  // the access token's lifetime in seconds

  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// "Quorvane returned an invalid token response": one value for the whole
// process, returned unwrapped by requestTokens when a 200 answer lacks a
// token, has another type than bearer or no positive lifetime. Find it
// through any wrapping with base::Is.
const base::Error& errInvalidTokenResponse();

// The authorization code grant: redeems the code of a sign-in's callback
// with its PKCE verifier. Sent as client_id, code, code_verifier,
// grant_type=authorization_code, redirect_uri and resource.
struct CodeGrant {
  std::string Code{};  // exactly as the callback delivered it
  std::string ClientID{};
  std::string RedirectURI{};  // the one registered for the client
  std::string CodeVerifier{};
  std::string Resource{};  // the canonical MCP URL
};

// The refresh token grant: trades a refresh token for new tokens. Sent as
// client_id, grant_type=refresh_token, refresh_token and resource.
struct RefreshGrant {
  std::string RefreshToken{};
  std::string ClientID{};
  std::string Resource{};  // the canonical MCP URL
};

// Redeems an authorization code at `tokenURL`; returns what requestTokens
// returns.
base::Result<TokenResponse> ExchangeCode(const base::Context::Ptr& ctx,
                                         const platform::HttpClient& client,
                                         std::string_view tokenURL, const CodeGrant& grant);

// Trades a refresh token for new tokens at `tokenURL`; returns what
// requestTokens returns.
base::Result<TokenResponse> RefreshTokens(const base::Context::Ptr& ctx,
                                          const platform::HttpClient& client,
                                          std::string_view tokenURL, const RefreshGrant& grant);

// POSTs `form` (EncodeForm) to `tokenURL` as application/x-www-form-urlencoded
// and reads a TokenResponse from a 200 answer, which must hold a refresh
// token: the sign-in keeps it to stay signed in, and after a refresh the
// one spent may not be accepted again. Errors:
// - the request builder's error, unchanged, when `tokenURL` does not parse;
// - "exchange Quorvane authorization: <cause>" when no response arrives, the
//   body does not decode, or the status is not 200 (the cause an OAuthError,
//   reachable with base::As); the JSON reader's wording names the kind of
//   fault and never quotes the body, which holds tokens;
// - errInvalidTokenResponse itself when the answer is incomplete.
base::Result<TokenResponse> requestTokens(const base::Context::Ptr& ctx,
                                          const platform::HttpClient& client,
                                          std::string_view tokenURL, const Form& form);

// How requestTokens reads the answer once it has arrived whole with
// `status` and `body`. Errors as requestTokens's for that answer.
base::Result<TokenResponse> readTokenAnswer(int status, std::string_view body);

// Asks the server to revoke `token` (RFC 7009): POSTs client_id and token to
// `revocationURL`, then drains at most 64 KiB of the answer. Errors:
// - the request builder's error, unchanged, when the URL does not parse;
// - the HTTP client's error, unchanged, when no response arrives;
// - "server returned HTTP <status>" for any status but 200 (a plain error).
base::Result<void> Revoke(const base::Context::Ptr& ctx, const platform::HttpClient& client,
                          std::string_view revocationURL, std::string_view token,
                          std::string_view clientID);

}  // namespace mcpclient
