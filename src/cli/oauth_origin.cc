// Origin texts, the origin-pinned transport and the checks of advertised sign-in addresses.
#include "cli/oauth_origin.h"

#include <boost/url/parse.hpp>

#include "base/strings.h"

namespace cli {
namespace {

constexpr std::size_t kShownEndpointBytes = 120;

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The text shown for an address in a refusal: cut by bytes, not characters.
std::string shown(std::string_view text) {
  if (text.size() <= kShownEndpointBytes) return base::Quote(text);
  return base::Quote(std::string(text.substr(0, kShownEndpointBytes)) + "...");
}

// The authority exactly as written: the text between the "//" after the
// scheme and the first "/", "?" or "#" after it. The parser's host and port
// are not used, since it may take what follows a second ":" as the path, and
// "http://127.0.0.1:8080:1/x" would then pass for an address on port 8080.
std::string_view writtenAuthority(std::string_view url, const boost::urls::url_view& parsed) {
  if (!parsed.has_authority()) return "";
  std::size_t start = parsed.has_scheme() ? parsed.scheme().size() + 1 : 0;
  if (url.substr(start, 2) != "//") return "";
  url.remove_prefix(start + 2);
  return url.substr(0, url.find_first_of("/?#"));
}

}  // namespace

std::string originOf(std::string_view url) {
  std::string_view text = base::TrimSpace(url);
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return "";
  std::string_view authority = writtenAuthority(text, *parsed);
  if (authority.empty() || parsed->has_userinfo()) return "";

  std::string scheme = base::AsciiLower(parsed->scheme());
  std::string_view host = authority, port;
  if (std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && allDigits(authority.substr(colon + 1))) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (port.empty()) {
    if (scheme == "https") {
      port = "443";
    } else if (scheme == "http") {
      port = "80";
    }
  }
  if (scheme != "https" && scheme != "http") return "";

  std::string lowerHost = base::AsciiLower(host);
  if (lowerHost.find(':') != std::string::npos) lowerHost = "[" + lowerHost + "]";
  return scheme + "://" + lowerHost + ":" + std::string(port);
}

base::Result<platform::HttpResponse> originPinned::RoundTrip(const platform::HttpRequest& req) {
  std::string origin = originOf(req.url.buffer());
  if (!origin.empty() && origin == origin_) return next_->RoundTrip(req);
  return base::NewError("refusing to contact " + platform::RedactedURL(req.url) +
                        ": sign-in endpoints must stay on " + origin_);
}

platform::HttpClient pinnedToOrigin(const platform::HttpClient& client, std::string_view mcpURL) {
  std::shared_ptr<platform::HttpTransport> next = client.Transport();
  if (next == nullptr) next = platform::DefaultTransport();
  return platform::HttpClient(client.Timeout(),
                              std::make_shared<originPinned>(originOf(mcpURL), std::move(next)));
}

base::Result<void> checkEndpoint(std::string_view mcpURL, std::string_view endpoint) {
  std::string want = originOf(mcpURL);
  std::string got = originOf(endpoint);
  if (!got.empty() && got == want) return base::Ok();
  return base::NewError("the server advertised " + shown(endpoint) +
                        ", which is not an address on " + want);
}

base::Result<void> validateMetadata(std::string_view mcpURL,
                                    const mcpclient::ServerMetadata& metadata) {
  std::string want = originOf(mcpURL);
  std::string issuer = originOf(metadata.Issuer);
  if (issuer.empty() || issuer != want) {
    return base::NewError("the server's issuer " + shown(metadata.Issuer) + " is not " + want);
  }
  struct Named {
    const char* name;
    const std::string& endpoint;
  };
  const Named endpoints[] = {
      {"authorization_endpoint", metadata.AuthorizationEndpoint},
      {"token_endpoint", metadata.TokenEndpoint},
      {"registration_endpoint", metadata.RegistrationEndpoint},
      {"revocation_endpoint", metadata.RevocationEndpoint},
  };
  for (const Named& e : endpoints) {
    // Only an absent revocation endpoint is allowed; white space is not absent.
    if (&e.endpoint == &metadata.RevocationEndpoint && e.endpoint.empty()) continue;
    if (auto r = checkEndpoint(mcpURL, e.endpoint); !r.has_value()) {
      return base::Wrap(e.name, r.error());
    }
  }
  return base::Ok();
}

}  // namespace cli
