// Discovery: the protected-resource document, then the authorization server's metadata.
#include "mcpclient/discovery.h"

#include <vector>

#include <boost/url/parse.hpp>

#include "base/strings.h"
#include "json/decode.h"
#include "mcpclient/oauth_json.h"

namespace mcpclient {
namespace {

// Goes between the port and the endpoint's own path, whereas kServerSuffix goes at the very end of
// the server's address.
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
  // The path is copied still escaped, so "%20" stays "%20" in the request; an empty path adds
  // nothing.
  url += parsed->encoded_path();
  return url;
}

std::string serverMetadataURL(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server) + std::string(kServerSuffix);
}

// The one authorization server that `servers` names, or an error.
base::Result<std::string> oneServer(const std::vector<std::string>& servers) {
  // The size test comes first because servers[0] exists only when there is an entry. Two equal
  // entries still count as two and are refused.
  if (servers.size() != 1 || base::IsBlank(servers[0])) {
    return base::NewError("Quorvane MCP did not advertise one authorization server");
  }
  return servers[0];
}

// The protected-resource document: the members read, and what the answer
// gives once decoded. Holds its fields in place.
class ResourceAnswer {
 public:
  // The field set is given the address of servers_, so decoding through Fields() fills this very
  // object.
  ResourceAnswer() { fields_.TextList("authorization_servers", &servers_); }
  // A copy's field set would still point at the members of the object it was copied from.
  ResourceAnswer(const ResourceAnswer&) = delete;
  ResourceAnswer& operator=(const ResourceAnswer&) = delete;

  const json::FieldSet& Fields() const { return fields_; }
  // Reads servers_, so it must run after the decoding that produced `decoded`; a failed decode is
  // reported before the list is looked at.
  base::Result<std::string> Finish(const base::Result<void>& decoded) const {
    if (!decoded.has_value())
      return base::Wrap("discover Quorvane MCP authorization", decoded.error());
    return oneServer(servers_);
  }

 private:
  std::vector<std::string> servers_;
  json::FieldSet fields_;
};

// The authorization server's metadata, alike.
class MetadataAnswer {
 public:
  MetadataAnswer() {
    fields_.Text("issuer", &meta_.Issuer)
        .Text("authorization_endpoint", &meta_.AuthorizationEndpoint)
        .Text("token_endpoint", &meta_.TokenEndpoint)
        .Text("registration_endpoint", &meta_.RegistrationEndpoint)
        .Text("revocation_endpoint", &meta_.RevocationEndpoint);
  }
  MetadataAnswer(const MetadataAnswer&) = delete;
  MetadataAnswer& operator=(const MetadataAnswer&) = delete;

  const json::FieldSet& Fields() const { return fields_; }
  base::Result<ServerMetadata> Finish(const base::Result<void>& decoded) const {
    if (!decoded.has_value()) {
      return base::Wrap("discover Quorvane authorization server", decoded.error());
    }
    // Issuer and RevocationEndpoint may stay empty. Only emptiness is tested, so an endpoint of "
    // " passes.
    if (meta_.AuthorizationEndpoint.empty() || meta_.TokenEndpoint.empty() ||
        meta_.RegistrationEndpoint.empty()) {
      return base::NewError("Quorvane authorization server metadata is incomplete");
    }
    return meta_;
  }

 private:
  ServerMetadata meta_;
  json::FieldSet fields_;
};

}  // namespace

base::Result<ServerMetadata> Discover(const base::Context::Ptr& ctx,
                                      const platform::HttpClient& client, std::string_view mcpURL) {
  base::Result<std::string> resourceURL = protectedResourceURL(mcpURL);
  if (!resourceURL.has_value()) return resourceURL.error();

  ResourceAnswer resource;
  // The getJSON argument is evaluated before the body of Finish runs, so the fields are filled by
  // the time they are checked.
  base::Result<std::string> server =
      resource.Finish(getJSON(ctx, client, *resourceURL, resource.Fields()));
  // Without a usable server, the metadata request is never made.
  if (!server.has_value()) return server.error();

  MetadataAnswer metadata;
  return metadata.Finish(getJSON(ctx, client, serverMetadataURL(*server), metadata.Fields()));
}

// Decodes and checks through the same ResourceAnswer as Discover, with 200 as the expected status.
base::Result<std::string> readResourceAnswer(int status, std::string_view body) {
  ResourceAnswer answer;
  return answer.Finish(decodeAnswer(status, body, 200, answer.Fields()));
}

base::Result<ServerMetadata> readMetadataAnswer(int status, std::string_view body) {
  MetadataAnswer answer;
  return answer.Finish(decodeAnswer(status, body, 200, answer.Fields()));
}

}  // namespace mcpclient
