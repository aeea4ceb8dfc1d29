// Discovery: the protected-resource document, then the authorization server's metadata.
#include "mcpclient/discovery.h"

#include <vector>

#include <boost/url/parse.hpp>

#include "base/strings.h"
#include "json/decode.h"
#include "mcpclient/oauth_json.h"

namespace mcpclient {
namespace {

constexpr std::string_view kResourceSuffix = "/.well-known/oauth-protected-resource";
constexpr std::string_view kServerSuffix = "/.well-known/oauth-authorization-server";

base::Result<std::string> protectedResourceURL(std::string_view mcpURL) {
  auto parsed = boost::urls::parse_uri_reference(mcpURL);
  if (parsed.has_error()) return base::NewError("parse " + base::Quote(mcpURL) + ": invalid URL");
  // Scheme, host and port only: user information and query stay behind.
  std::string url(parsed->scheme());
  url += "://";
  url += parsed->encoded_host_and_port();
  url += kResourceSuffix;
  url += parsed->encoded_path();
  return url;
}

std::string serverMetadataURL(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server) + std::string(kServerSuffix);
}

// The one authorization server that `servers` names, or an error.
base::Result<std::string> oneServer(const std::vector<std::string>& servers) {
  if (servers.size() != 1 || base::IsBlank(servers[0])) {
    return base::NewError("Quorvane MCP did not advertise one authorization server");
  }
  return servers[0];
}

}  // namespace

base::Result<ServerMetadata> Discover(const base::Context::Ptr& ctx,
                                      const platform::HttpClient& client, std::string_view mcpURL) {
  base::Result<std::string> resourceURL = protectedResourceURL(mcpURL);
  if (!resourceURL.has_value()) return resourceURL.error();

  std::vector<std::string> servers;
  json::FieldSet resource;
  resource.TextList("authorization_servers", &servers);
  base::Result<void> fetched = getJSON(ctx, client, *resourceURL, resource);
  if (!fetched.has_value())
    return base::Wrap("discover Quorvane MCP authorization", fetched.error());
  base::Result<std::string> server = oneServer(servers);
  if (!server.has_value()) return server.error();

  ServerMetadata meta;
  json::FieldSet fields;
  fields.Text("issuer", &meta.Issuer)
      .Text("authorization_endpoint", &meta.AuthorizationEndpoint)
      .Text("token_endpoint", &meta.TokenEndpoint)
      .Text("registration_endpoint", &meta.RegistrationEndpoint)
      .Text("revocation_endpoint", &meta.RevocationEndpoint);
  fetched = getJSON(ctx, client, serverMetadataURL(*server), fields);
  if (!fetched.has_value())
    return base::Wrap("discover Quorvane authorization server", fetched.error());
  if (meta.AuthorizationEndpoint.empty() || meta.TokenEndpoint.empty() ||
      meta.RegistrationEndpoint.empty()) {
    return base::NewError("Quorvane authorization server metadata is incomplete");
  }
  return meta;
}

}  // namespace mcpclient
