// Holding a sign-in to the MCP endpoint's origin: pinned HTTP clients and checks of advertised
// addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "mcpclient/discovery.h"
#include "platform/http_client.h"

namespace cli {

// The origin of `url`: "scheme://host:port" with scheme and host in lower
// case, an IPv6 host in brackets, and the port as written or else 443 for
// https and 80 for http. Empty when the URL does not parse (after trimming
// white space), has no authority, carries user information, or has a
// scheme other than http and https. Empty text never equals an origin.
std::string originOf(std::string_view url);

// A transport that passes on only requests on one origin: every hop of an
// exchange, redirects included, goes through RoundTrip. Immutable.
class originPinned : public platform::HttpTransport {
 public:
  originPinned(std::string origin, std::shared_ptr<platform::HttpTransport> next)
      : origin_(std::move(origin)), next_(std::move(next)) {}

  // Hands the request unchanged to the next transport when its URL is on
  // the pinned origin. Otherwise sends nothing and fails with "refusing to
  // contact <url>: sign-in endpoints must stay on <origin>" (any password
  // in the URL shown as "xxxxx").
  base::Result<platform::HttpResponse> RoundTrip(const platform::HttpRequest& req) override;

 private:
  const std::string origin_;
  const std::shared_ptr<platform::HttpTransport> next_;
};

// A copy of `client` (same time limit) whose transport, or the platform's
// default when it has none, is pinned to the origin of `mcpURL`. A URL
// without a usable origin gives a client that refuses every request.
platform::HttpClient pinnedToOrigin(const platform::HttpClient& client, std::string_view mcpURL);

// Fails with "the server advertised %q, which is not an address on <origin>"
// unless `endpoint` lies on the origin of `mcpURL`; the endpoint is shown
// cut to 120 bytes and "..." when longer.
base::Result<void> checkEndpoint(std::string_view mcpURL, std::string_view endpoint);

// Fails unless the metadata's issuer and endpoints lie on the origin of
// `mcpURL`: "the server's issuer %q is not <origin>", or "<member name>: "
// and the refusal of checkEndpoint for the first endpoint off the origin
// (authorization, token, registration, then revocation when not empty).
base::Result<void> validateMetadata(std::string_view mcpURL,
                                    const mcpclient::ServerMetadata& metadata);

}  // namespace cli
