// Fuzzes the sign-in's checks of what a server advertises: metadata validation and the endpoint
// check, the authorization URL built from an advertised endpoint, and the callback handler's
// method and path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "cli/oauth_origin.h"
#include "fuzz/input.h"
#include "mcpclient/callback.h"
#include "mcpclient/discovery.h"
#include "mcpclient/login.h"
#include "platform/http_server.h"
#include "platform/url_values.h"

namespace {

bool onOrigin(std::string_view url, const std::string& want) {
  std::string got = cli::originOf(url);
  return !got.empty() && got == want;
}

// The query of a URL as text: between its first "?" and the "#" after it.
std::string_view queryOf(std::string_view url) {
  std::size_t question = url.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = url.substr(question + 1);
  return query.substr(0, query.find('#'));
}

// An authorization URL: the endpoint's address and fragment kept, the
// request's parameters once each, the endpoint's other parameters kept, and
// on the endpoint's origin.
void expectAuthorizationURL(std::string_view endpoint, const mcpclient::AuthorizationRequest& req) {
  base::Result<std::string> url = mcpclient::authorizationURL(endpoint, req);
  if (!url.has_value()) {
    if (url.error().Message() != "invalid authorization endpoint") std::abort();
    return;
  }
  std::size_t hash = endpoint.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : endpoint.substr(hash);
  std::string_view head = endpoint.substr(0, std::min(hash, endpoint.find('?')));
  if (!url->starts_with(std::string(head) + "?") || !url->ends_with(fragment)) std::abort();

  platform::URLValues got = platform::ParseQuery(queryOf(*url));
  const std::pair<std::string_view, std::string_view> asked[] = {
      {"response_type", "code"},         {"client_id", req.clientID},
      {"redirect_uri", req.redirectURI}, {"scope", "mcp"},
      {"resource", req.resource},        {"state", req.state},
      {"code_challenge_method", "S256"}, {"code_challenge", req.codeChallenge}};
  for (const auto& [key, value] : asked) {
    auto it = got.find(std::string(key));
    if (it == got.end() || it->second.size() != 1 || it->second[0] != value) std::abort();
    got.erase(it);
  }
  platform::URLValues own = platform::ParseQuery(queryOf(endpoint.substr(0, hash)));
  for (const auto& [key, values] : got) {
    auto it = own.find(key);
    if (it == own.end() || it->second != values) std::abort();
  }
  std::string origin = cli::originOf(endpoint);
  if (!origin.empty() && cli::originOf(*url) != origin) std::abort();
}

// Fields: the MCP URL, then the issuer and the authorization, token,
// registration and revocation endpoints.
void fuzzMetadata(fuzz::Input& in) {
  std::string mcpURL(in.Field());
  mcpclient::ServerMetadata meta;
  meta.Issuer = in.Field();
  meta.AuthorizationEndpoint = in.Field();
  meta.TokenEndpoint = in.Field();
  meta.RegistrationEndpoint = in.Field();
  meta.RevocationEndpoint = in.Field();

  const std::string want = cli::originOf(mcpURL);
  bool endpointsOn = onOrigin(meta.AuthorizationEndpoint, want) &&
                     onOrigin(meta.TokenEndpoint, want) &&
                     onOrigin(meta.RegistrationEndpoint, want) &&
                     (meta.RevocationEndpoint.empty() || onOrigin(meta.RevocationEndpoint, want));
  base::Result<void> valid = cli::validateMetadata(mcpURL, meta);
  if (valid.has_value() != (onOrigin(meta.Issuer, want) && endpointsOn)) std::abort();
  if (!valid.has_value() && !valid.error().Message().starts_with("the server's issuer ") &&
      endpointsOn) {
    std::abort();
  }
  for (const std::string* e : {&meta.Issuer, &meta.AuthorizationEndpoint, &meta.TokenEndpoint}) {
    base::Result<void> checked = cli::checkEndpoint(mcpURL, *e);
    if (checked.has_value() != onOrigin(*e, want)) std::abort();
    if (!checked.has_value() &&
        !checked.error().Message().ends_with(", which is not an address on " + want)) {
      std::abort();
    }
  }
  // What login then shows: the authorization URL built on a valid endpoint
  // stays on the origin.
  if (valid.has_value()) {
    mcpclient::AuthorizationRequest req{"client", "http://127.0.0.1:1/callback", mcpURL, "state",
                                        "challenge"};
    base::Result<std::string> url = mcpclient::authorizationURL(meta.AuthorizationEndpoint, req);
    if (url.has_value() && !cli::checkEndpoint(mcpURL, *url).has_value()) std::abort();
  }
}

// Fields: the endpoint, then the client ID, redirect URI, resource, state and
// code challenge.
void fuzzAuthorizationURL(fuzz::Input& in) {
  std::string_view endpoint = in.Field();
  mcpclient::AuthorizationRequest req;
  for (std::string* field :
       {&req.clientID, &req.redirectURI, &req.resource, &req.state, &req.codeChallenge}) {
    *field = in.Field();
  }
  expectAuthorizationURL(endpoint, req);
}

// Fields: the method, the request target, the sign-in's state.
void fuzzCallback(fuzz::Input& in) {
  platform::ServerRequest req;
  req.method = in.Field();
  req.target = in.Field();
  mcpclient::CallbackInbox inbox(std::string(in.Field()));
  platform::ServerResponse res = mcpclient::callbackHandler(inbox, req);
  std::optional<mcpclient::callbackResult> delivered = inbox.WaitUntil(base::Clock::now());

  std::string_view target = req.target;
  std::size_t question = target.find('?');
  std::optional<std::string> path = platform::PercentDecode(target.substr(0, question), false);
  if (req.method != "GET" || path != "/callback") {
    if (res.status != 404 || delivered.has_value()) std::abort();
    return;
  }
  std::string_view rawQuery =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  mcpclient::CallbackMatch m =
      mcpclient::matchCallback(inbox.State(), platform::ParseQuery(rawQuery));
  if (res.status != 200 || delivered.has_value() != m.matched) std::abort();
  if (delivered && (delivered->code != m.code || delivered->err != m.err)) std::abort();
  bool success = m.matched && m.err.empty() && !base::IsBlank(m.code);
  if (res.body != (success ? mcpclient::kSuccessPage : mcpclient::kFailurePage)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: fuzzMetadata(in); break;
    case 1: fuzzAuthorizationURL(in); break;
    default: fuzzCallback(in); break;
  }
  return 0;
}
