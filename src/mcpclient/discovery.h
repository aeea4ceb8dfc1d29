// Finding the authorization server of an MCP endpoint.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace mcpclient {

// The authorization server's metadata as read; values exactly as received.
struct ServerMetadata {
  std::string Issuer;
  std::string AuthorizationEndpoint;  // never empty after Discover
  std::string TokenEndpoint;          // never empty after Discover
  std::string RegistrationEndpoint;   // never empty after Discover
  std::string RevocationEndpoint;     // empty when the server advertises none

  friend bool operator==(const ServerMetadata&, const ServerMetadata&) = default;
};

// Finds the authorization server of the MCP endpoint at `mcpURL`, a canonical
// URL (CanonicalMCPURL; not checked again). Fetches the endpoint's
// protected-resource document at "/.well-known/oauth-protected-resource"
// followed by the URL's path, on the URL's scheme, host and port; takes its
// one authorization server, drops its trailing "/" and fetches the metadata
// document at that address plus "/.well-known/oauth-authorization-server".
// Every request goes through `client`, redirects included. Errors:
// - the URL parser's error, unchanged, when `mcpURL` does not parse;
// - "discover Quorvane MCP authorization: <cause>" when the protected-resource
//   document cannot be fetched or decoded (the cause stays reachable, an
//   OAuthError for an unexpected status);
// - "Quorvane MCP did not advertise one authorization server" unless the
//   document names exactly one, not blank;
// - "discover Quorvane authorization server: <cause>" when the metadata cannot
//   be fetched or decoded;
// - "Quorvane authorization server metadata is incomplete" when the
//   authorization, token or registration endpoint is empty.
base::Result<ServerMetadata> Discover(const base::Context::Ptr& ctx,
                                      const platform::HttpClient& client, std::string_view mcpURL);

// How Discover reads its two answers, each once it has arrived whole with
// `status` and `body`: the one authorization server that the
// protected-resource document names, and the server's metadata. Errors as
// Discover's for that answer.
base::Result<std::string> readResourceAnswer(int status, std::string_view body);
base::Result<ServerMetadata> readMetadataAnswer(int status, std::string_view body);

}  // namespace mcpclient
