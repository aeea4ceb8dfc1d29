// The saved sign-in record, its completeness test and its credentials-file JSON form.
#pragma once

#include <string>
#include <string_view>

#include "base/instant.h"
#include "base/result.h"

namespace mcpclient {

// One saved sign-in: a plain value, copied whole wherever it is handed on.
struct OAuthState {
  std::string MCPURL;              // the endpoint in its canonical form (CanonicalMCPURL)
  std::string ClientID;            // from dynamic client registration
  std::string TokenEndpoint;       // the authorization server's token endpoint
  std::string RevocationEndpoint;  // empty when there is none
  std::string AccessToken;
  std::string RefreshToken;
  base::Instant ExpiresAt;  // the zero instant when never set

  // True when MCPURL, ClientID, TokenEndpoint and RefreshToken are all
  // non-empty. Only the length counts: a text of spaces is present.
  bool Complete() const;

  // Where to revoke this sign-in's tokens: RevocationEndpoint as stored when
  // it is not blank, else TokenEndpoint without a final "/token" (exactly
  // those six bytes) followed by "/revoke".
  std::string RevocationURL() const;

  friend bool operator==(const OAuthState&, const OAuthState&) = default;
};

// The credentials-file form of `s`, without the final line feed: one compact
// JSON object with the members mcp_url, client_id, token_endpoint,
// revocation_endpoint (left out when empty), access_token, refresh_token and
// expires_at, in that order, each a string; expires_at in RFC 3339 in the
// instant's own offset. Fails only when the year of ExpiresAt lies outside
// 0..9999, which RFC 3339 cannot write.
base::Result<std::string> MarshalOAuthState(const OAuthState& s);

// Decodes one JSON value into `target`: an object (members in any order,
// names matched exactly or else ignoring letter case, unknown ones ignored,
// null leaving a field alone) or null. Fails with the decoder's own message
// when the text is not one JSON value, is another kind of value, has a
// member of the wrong type or an expires_at that is not an RFC 3339
// date-time; `target` may then be partly filled.
base::Result<void> UnmarshalOAuthState(std::string_view text, OAuthState* target);

}  // namespace mcpclient
