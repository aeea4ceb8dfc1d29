// The demo endpoint's authorization side: discovery documents, registration, approval, tokens and
// revocation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace demo {

using WallClock = std::chrono::system_clock;

// One HTTP answer of the authorization side.
struct Answer {
  int status = 200;
  std::string contentType;  // with a non-empty body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// How the authorization side issues tokens.
struct TokenPolicy {
  // Lifetime of an access token. The client refreshes tokens with
  // mcpclient::kFreshnessMargin or less left, so lifetimes up to that
  // margin mean a refresh on every call.
  std::chrono::seconds accessTokenLifetime{3600};
  // Lifetime of a refresh token; zero or less: it never expires.
  std::chrono::seconds refreshTokenLifetime{0};
  // The wall clock that judges expiry; empty: the system clock.
  std::function<WallClock::time_point()> now;
};

// Requests the authorization side has received, by kind.
struct RequestCounts {
  int registrations = 0;
  int authorizations = 0;
  int tokenRequests = 0;  // every POST to the token endpoint, whatever its outcome
  int codeExchanges = 0;  // token requests with grant_type=authorization_code
  int refreshes = 0;      // token requests with grant_type=refresh_token
  int revocations = 0;
};

// Tokens handed out without a browser, as a finished sign-in would leave them.
struct IssuedTokens {
  std::string clientID;
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;
};

// What the MCP endpoint makes of a bearer token.
enum class AccessCheck { kValid, kExpired, kUnknown };

// A public-client OAuth authorization server for one MCP endpoint, all on
// one origin: protected-resource document (RFC 9728), server metadata
// (RFC 8414), dynamic registration (RFC 7591), an authorization endpoint
// that approves at once, a token endpoint with PKCE S256 (RFC 7636),
// resource indicators (RFC 8707) and rotating refresh tokens, and
// revocation (RFC 7009). Safe for concurrent use.
//
// Endpoints under the origin: /.well-known/oauth-protected-resource/mcp,
// /.well-known/oauth-authorization-server, /register, /authorize, /token
// and /revoke. Errors are OAuth error bodies {"error","error_description"}.
class AuthorizationServer {
 public:
  explicit AuthorizationServer(TokenPolicy policy);

  // The origin ("http://127.0.0.1:PORT") the documents name; the MCP
  // endpoint, the only resource tokens are issued for, is origin + "/mcp".
  void SetOrigin(std::string origin);
  std::string MCPURL() const;

  Answer ProtectedResource() const;
  Answer Metadata() const;
  // A JSON document with client_name and redirect_uris, each an http URL on
  // a loopback host; 201 with the new client_id.
  Answer Register(std::string_view body);
  // The query of an authorization request. Approves at once with a 302 to
  // the redirect URI carrying code and state; a request that is not
  // complete and consistent gets 400 and no redirect.
  Answer Authorize(std::string_view query);
  // A form-encoded token request (authorization_code or refresh_token).
  Answer Token(std::string_view contentType, std::string_view body);
  // A form-encoded revocation request: 200 for a token revoked or unknown.
  Answer Revoke(std::string_view contentType, std::string_view body);

  AccessCheck CheckAccessToken(std::string_view token) const;

  // For tests: what was received, tokens without a browser, and the state
  // of a refresh token.
  RequestCounts Counts() const;
  IssuedTokens Issue();
  // Revokes the refresh token's whole grant, as the revocation endpoint does.
  void RevokeRefreshToken(std::string_view token);
  // True while the refresh token can be spent: issued, not spent, not
  // revoked, not expired.
  bool RefreshTokenValid(std::string_view token) const;

 private:
  struct Client {
    std::string name;
    std::vector<std::string> redirectURIs;
  };
  struct Code {
    std::string clientID, redirectURI, challenge, resource;
    WallClock::time_point expiresAt;
    bool used = false;
    std::uint64_t grant = 0;  // the grant it was exchanged for, once used
  };
  struct AccessToken {
    std::uint64_t grant;
    WallClock::time_point expiresAt;
    bool revoked = false;
  };
  struct RefreshToken {
    std::uint64_t grant;
    WallClock::time_point expiresAt;  // max() when it never expires
    bool spent = false;
  };
  struct Grant {
    std::string clientID;
    bool revoked = false;
  };
  using Params = std::map<std::string, std::vector<std::string>>;  // a decoded query or form

  WallClock::time_point now() const;
  Answer exchangeCode(const Params& form);
  Answer refresh(const Params& form);
  Answer issue(std::uint64_t grant);
  std::uint64_t newGrant(const std::string& clientID);
  bool refreshUsable(const RefreshToken& t) const;
  void revokeGrant(std::uint64_t grant);

  TokenPolicy policy_;
  mutable std::mutex mu_;
  std::string origin_;
  std::map<std::string, Client> clients_;
  std::map<std::string, Code> codes_;
  std::map<std::string, AccessToken> access_;
  std::map<std::string, RefreshToken> refresh_;
  std::map<std::uint64_t, Grant> grants_;
  std::uint64_t nextGrant_ = 1;
  RequestCounts counts_;
};

}  // namespace demo
