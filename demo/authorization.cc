// The demo endpoint's authorization side.
#include "demo/authorization.h"

#include <algorithm>
#include <optional>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/strings.h"
#include "demo/crypto.h"
#include "platform/url_values.h"

namespace demo {
namespace {

namespace json = boost::json;
using Params = platform::URLValues;

// Acts as an in-memory OAuth authorization server for public clients with loopback redirects. A
// client registers, gets a code from Authorize, and trades it at Token for an access and a refresh
// token, later trading each refresh token for a new pair. Tokens carry the id of a grant, so
// marking that grant revoked disables them together. One mutex guards the origin, the maps and the
// counters: the public methods take it, while the private ones such as exchangeCode, refresh and
// issue expect it held. SetOrigin has to come before URLs are handed out, as they are built from
// the origin.
constexpr std::chrono::minutes kCodeLifetime{5};
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// Two equal values under one key count as repeated too. OAuth forbids repeated parameters, and
// refusing them leaves no doubt about which value was checked.
bool anyRepeated(const Params& params) {
  for (const auto& [key, values] : params) {
    if (values.size() > 1) return true;
  }
  return false;
}

// Callers refuse repeated parameters beforehand, so the first value is the only one. They treat an
// empty result as a missing parameter.
std::string param(const Params& params, std::string_view key) {
  return platform::FirstValue(params, key);
}

// The form of a POST, or nullopt when it is not one form with single values.
std::optional<Params> singleValuedForm(std::string_view contentType, std::string_view body) {
  // Cuts off parameters such as "; charset=UTF-8". Without a semicolon find returns npos, and
  // substr then keeps the whole text.
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  if (base::AsciiLower(media) != kFormType) return std::nullopt;
  Params form = platform::ParseQuery(body);
  if (anyRepeated(form)) return std::nullopt;
  return form;
}

// Every JSON answer is marked as not to be cached, which OAuth demands for replies that carry
// tokens.
Answer jsonAnswer(int status, const json::value& doc) {
  Answer a{status, "application/json", json::serialize(doc), {}};
  a.headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
  return a;
}

Answer oauthError(int status, std::string_view code, std::string_view description) {
  return jsonAnswer(status, {{"error", code}, {"error_description", description}});
}

// The authorization endpoint answers a browser: a page, never a redirect,
// when the request cannot be trusted to name where to send the user.
Answer refusedPage(std::string_view code, std::string_view description) {
  return Answer{400,
                "text/plain; charset=utf-8",
                std::string(code) + ": " + std::string(description) + "\n",
                {}};
}

// An http URL on a loopback host without user information or fragment: the
// only redirect a native client on this machine can receive.
bool isLoopbackRedirect(std::string_view uri) {
  // The absolute-URI grammar has no fragment, so a "#" already fails the parse and needs no test
  // of its own.
  auto u = boost::urls::parse_absolute_uri(uri);
  if (u.has_error() || base::AsciiLower(u->scheme()) != "http" || u->has_userinfo()) return false;
  switch (u->host_type()) {
    case boost::urls::host_type::ipv4: return u->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: return u->host_ipv6_address().is_loopback();
    // Compared as text, with no name lookup, so "localhost.example" is refused.
    case boost::urls::host_type::name: return base::AsciiLower(u->host()) == "localhost";
    default: return false;
  }
}

// A PKCE S256 challenge: 43 characters of unpadded base64url.
bool isChallenge(std::string_view s) {
  // SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters without
  // padding.
  if (s.size() != 43) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A PKCE code verifier: 43 to 128 unreserved characters.
bool isVerifier(std::string_view s) {
  if (s.size() < 43 || s.size() > 128) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

std::string withCodeAndState(std::string_view redirectURI, const std::string& code,
                             const std::string& state) {
  // The URL constructor throws on bad input, but this text equals a registered URI and so has
  // passed isLoopbackRedirect.
  boost::urls::url u(redirectURI);
  // Appending keeps a query the redirect already has and escapes the values: "/cb?x=1" becomes
  // "/cb?x=1&code=...&state=...", and an "&" inside state is sent as %26.
  u.params().append({"code", code});
  u.params().append({"state", state});
  return std::string(u.buffer());
}

}  // namespace

AuthorizationServer::AuthorizationServer(TokenPolicy policy) : policy_(std::move(policy)) {}

void AuthorizationServer::SetOrigin(std::string origin) {
  std::lock_guard<std::mutex> lock(mu_);
  origin_ = std::move(origin);
}

std::string AuthorizationServer::MCPURL() const {
  std::lock_guard<std::mutex> lock(mu_);
  return origin_ + "/mcp";
}

WallClock::time_point AuthorizationServer::now() const {
  // A clock in the policy replaces the system's, so expiry can be tested without waiting. It runs
  // while mu_ is held and must not call back into this object, which would deadlock.
  return policy_.now ? policy_.now() : WallClock::now();
}

Answer AuthorizationServer::ProtectedResource() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The resource given here is the very text that Authorize and refresh later compare with, so the
  // three must change together.
  return jsonAnswer(200, {{"resource", origin_ + "/mcp"},
                          {"authorization_servers", json::array{json::string(origin_)}},
                          {"bearer_methods_supported", json::array{"header"}},
                          {"scopes_supported", json::array{"mcp"}}});
}

Answer AuthorizationServer::Metadata() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Announces only what the other methods accept: the code flow, S256 challenges, the scope mcp
  // and clients without a secret. A change there needs its match here.
  return jsonAnswer(200,
                    {{"issuer", origin_},
                     {"authorization_endpoint", origin_ + "/authorize"},
                     {"token_endpoint", origin_ + "/token"},
                     {"registration_endpoint", origin_ + "/register"},
                     {"revocation_endpoint", origin_ + "/revoke"},
                     {"response_types_supported", json::array{"code"}},
                     {"grant_types_supported", json::array{"authorization_code", "refresh_token"}},
                     {"code_challenge_methods_supported", json::array{"S256"}},
                     {"token_endpoint_auth_methods_supported", json::array{"none"}},
                     {"revocation_endpoint_auth_methods_supported", json::array{"none"}},
                     {"scopes_supported", json::array{"mcp"}}});
}

Answer AuthorizationServer::Register(std::string_view body) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counted before any check, as in the other request methods, so refused requests are included.
  ++counts_.registrations;
  json::error_code ec;
  // With an error code passed in, malformed JSON is reported through ec instead of an exception.
  json::value doc = json::parse(body, ec);
  if (ec || !doc.is_object()) {
    return oauthError(400, "invalid_client_metadata", "the registration is not a JSON object");
  }
  const json::object& o = doc.get_object();
  const json::value* name = o.if_contains("client_name");
  const json::value* method = o.if_contains("token_endpoint_auth_method");
  // Both fields may be absent. An absent method is taken as "none", and the reply below says so.
  if ((name && !name->is_string()) || (method && *method != "none")) {
    return oauthError(400, "invalid_client_metadata", "only public clients with a text name");
  }
  const json::value* uris = o.if_contains("redirect_uris");
  if (!uris || !uris->is_array() || uris->get_array().empty()) {
    return oauthError(400, "invalid_redirect_uri", "redirect_uris must list at least one URI");
  }
  Client client{name ? std::string(name->get_string()) : std::string(), {}};
  // One unacceptable URI refuses the whole registration. The client is stored only after this
  // loop, so a refused request leaves nothing behind.
  for (const json::value& uri : uris->get_array()) {
    if (!uri.is_string() || !isLoopbackRedirect(uri.get_string())) {
      return oauthError(400, "invalid_redirect_uri",
                        "redirect URIs must be http on a loopback host");
    }
    client.redirectURIs.emplace_back(uri.get_string());
  }
  std::string id = RandomToken("client-", 16);
  // Copied with parentheses on purpose: in braces, Boost.JSON could take the array as the single
  // element of a new one.
  json::array registered(uris->get_array());
  clients_[id] = client;
  return jsonAnswer(
      201, {{"client_id", id},
            {"client_id_issued_at",
             std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count()},
            {"client_name", client.name},
            {"redirect_uris", std::move(registered)},
            {"grant_types", json::array{"authorization_code", "refresh_token"}},
            {"response_types", json::array{"code"}},
            {"token_endpoint_auth_method", "none"}});
}

// Approves a correct request at once, with no sign-in or consent page, and sends the browser back
// with a code. Refusals are shown as a page, and the client and its redirect URI are checked
// before the rest.
Answer AuthorizationServer::Authorize(std::string_view query) {
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_.authorizations;
  const Params p = platform::ParseQuery(query);
  if (anyRepeated(p)) return refusedPage("invalid_request", "parameters must be given once each");
  auto client = clients_.find(param(p, "client_id"));
  if (client == clients_.end()) return refusedPage("invalid_client", "unknown client_id");
  const std::string redirect = param(p, "redirect_uri");
  const std::vector<std::string>& registered = client->second.redirectURIs;
  if (std::find(registered.begin(), registered.end(), redirect) == registered.end()) {
    return refusedPage("invalid_request", "redirect_uri was not registered for this client");
  }
  if (param(p, "response_type") != "code") {
    return refusedPage("unsupported_response_type", "response_type must be code");
  }
  if (param(p, "code_challenge_method") != "S256" || !isChallenge(param(p, "code_challenge"))) {
    return refusedPage("invalid_request", "a PKCE code_challenge with method S256 is required");
  }
  if (param(p, "state").empty()) return refusedPage("invalid_request", "state is required");
  // Required, not optional: a missing resource reads as empty and fails here as well.
  if (param(p, "resource") != origin_ + "/mcp") {
    return refusedPage("invalid_target", "resource must be this MCP endpoint");
  }
  // Scope may be left out, but when present it must be exactly "mcp"; an empty "scope=" is
  // refused.
  if (p.contains("scope") && param(p, "scope") != "mcp") {
    return refusedPage("invalid_scope", "the only scope is mcp");
  }
  std::string code = RandomToken("code-");
  // Records what the request was bound to, since exchangeCode must find the same client, redirect,
  // verifier and resource. No grant exists yet; it is made when the code is spent.
  codes_[code] = Code{client->first, redirect, param(p, "code_challenge"), param(p, "resource"),
                      now() + kCodeLifetime};
  Answer a{302, "", "", {{"Location", withCodeAndState(redirect, code, param(p, "state"))}}};
  a.headers.emplace_back("Cache-Control", "no-store");
  return a;
}

Answer AuthorizationServer::Token(std::string_view contentType, std::string_view body) {
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_.tokenRequests;
  std::optional<Params> form = singleValuedForm(contentType, body);
  if (!form)
    return oauthError(400, "invalid_request", "a form with each parameter once is required");
  const std::string grantType = param(*form, "grant_type");
  if (grantType == "authorization_code") {
    // The two counters by grant type also rise before the request is checked, so they count
    // attempts, not tokens issued.
    ++counts_.codeExchanges;
    return exchangeCode(*form);
  }
  if (grantType == "refresh_token") {
    ++counts_.refreshes;
    return refresh(*form);
  }
  if (grantType.empty()) return oauthError(400, "invalid_request", "grant_type is required");
  return oauthError(400, "unsupported_grant_type",
                    "grant_type must be authorization_code or refresh_token");
}

// Trades a code for tokens; mu_ must be held. The checks run from the client to the code's own
// bindings, and a failed one leaves an unused code unspent, so a corrected request can still
// succeed before it expires.
Answer AuthorizationServer::exchangeCode(const Params& form) {
  const std::string clientID = param(form, "client_id");
  if (!clients_.contains(clientID)) return oauthError(401, "invalid_client", "unknown client_id");
  for (const char* key : {"code", "redirect_uri", "code_verifier"}) {
    if (param(form, key).empty())
      return oauthError(400, "invalid_request", std::string(key) + " is required");
  }
  auto it = codes_.find(param(form, "code"));
  if (it == codes_.end()) return oauthError(400, "invalid_grant", "unknown authorization code");
  // A reference, because used and grant are written back into the stored entry below.
  Code& code = it->second;
  // Tested before expiry, so that a second use revokes the grant even after the code's five
  // minutes are over.
  if (code.used) {
    // A code spent twice may have been stolen: what it bought goes too.
    revokeGrant(code.grant);
    return oauthError(400, "invalid_grant", "authorization code already used");
  }
  // The end is exclusive: a code made at 12:00:00 still works at 12:04:59 and is refused from
  // 12:05:00 on.
  if (now() >= code.expiresAt)
    return oauthError(400, "invalid_grant", "authorization code expired");
  if (code.clientID != clientID)
    return oauthError(400, "invalid_grant", "code issued to another client");
  if (code.redirectURI != param(form, "redirect_uri")) {
    return oauthError(400, "invalid_grant", "redirect_uri differs from the authorization request");
  }
  const std::string verifier = param(form, "code_verifier");
  // Only the party that started the flow knows the verifier whose hash was sent as the challenge,
  // so a code caught on the way is useless without it.
  if (!isVerifier(verifier) || S256Challenge(verifier) != code.challenge) {
    return oauthError(400, "invalid_grant", "code_verifier does not match the code_challenge");
  }
  if (param(form, "resource") != code.resource) {
    return oauthError(400, "invalid_target", "resource differs from the authorization request");
  }
  // Spent only now that every check has passed. The grant is stored with the code so that a second
  // use can find what to revoke.
  code.used = true;
  code.grant = newGrant(clientID);
  return issue(code.grant);
}

// Trades a refresh token for a new pair under the same grant; mu_ must be held. Each token works
// once, so the client has to keep the new one from the reply.
Answer AuthorizationServer::refresh(const Params& form) {
  const std::string clientID = param(form, "client_id");
  if (!clients_.contains(clientID)) return oauthError(401, "invalid_client", "unknown client_id");
  if (param(form, "refresh_token").empty())
    return oauthError(400, "invalid_request", "refresh_token is required");
  auto it = refresh_.find(param(form, "refresh_token"));
  if (it == refresh_.end() || !refreshUsable(it->second)) {
    return oauthError(400, "invalid_grant", "refresh token is unknown, spent, revoked or expired");
  }
  // The lookup with [] cannot add an empty grant here, because refreshUsable has just found this
  // one.
  if (grants_[it->second.grant].clientID != clientID) {
    return oauthError(400, "invalid_grant", "refresh token issued to another client");
  }
  if (param(form, "resource") != origin_ + "/mcp") {
    return oauthError(400, "invalid_target", "resource must be this MCP endpoint");
  }
  // Marked before issue adds to the same map. The iterator is not used after that call, so it does
  // not matter whether the insertion would invalidate it.
  it->second.spent = true;
  return issue(it->second.grant);
}

// Creates both tokens under the given grant and builds the reply; mu_ must be held. Earlier access
// tokens of the grant are left alone and last until they expire or are revoked.
Answer AuthorizationServer::issue(std::uint64_t grant) {
  std::string access = RandomToken("at-"), refreshToken = RandomToken("rt-");
  // Read once, so both lifetimes count from the same moment.
  const WallClock::time_point t = now();
  access_[access] = AccessToken{grant, t + policy_.accessTokenLifetime};
  // A refresh lifetime of zero or less means no expiry, stored as the largest time point so that
  // the usual comparison still works.
  refresh_[refreshToken] =
      RefreshToken{grant, policy_.refreshTokenLifetime > std::chrono::seconds::zero()
                              ? t + policy_.refreshTokenLifetime
                              : WallClock::time_point::max()};
  return jsonAnswer(200, {{"access_token", access},
                          {"token_type", "Bearer"},
                          {"expires_in", policy_.accessTokenLifetime.count()},
                          {"refresh_token", refreshToken},
                          {"scope", "mcp"}});
}

std::uint64_t AuthorizationServer::newGrant(const std::string& clientID) {
  // Ids only count up and are not reused, so a token of a revoked grant cannot become valid again
  // through a later grant.
  std::uint64_t id = nextGrant_++;
  grants_[id] = Grant{clientID};
  return id;
}

// True only while the token is unspent, its grant exists and is not revoked, and its expiry is
// still ahead. Callers must hold mu_.
bool AuthorizationServer::refreshUsable(const RefreshToken& t) const {
  auto grant = grants_.find(t.grant);
  return !t.spent && grant != grants_.end() && !grant->second.revoked && now() < t.expiresAt;
}

// Sets a flag rather than erasing anything. CheckAccessToken and refreshUsable both look at the
// grant, so this one mark stops all its tokens; an id without a grant is ignored.
void AuthorizationServer::revokeGrant(std::uint64_t grant) {
  if (auto it = grants_.find(grant); it != grants_.end()) it->second.revoked = true;
}

Answer AuthorizationServer::Revoke(std::string_view contentType, std::string_view body) {
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_.revocations;
  std::optional<Params> form = singleValuedForm(contentType, body);
  if (!form)
    return oauthError(400, "invalid_request", "a form with each parameter once is required");
  const std::string clientID = param(*form, "client_id");
  if (!clients_.contains(clientID)) return oauthError(401, "invalid_client", "unknown client_id");
  const std::string token = param(*form, "token");
  if (token.empty()) return oauthError(400, "invalid_request", "token is required");
  std::optional<std::uint64_t> grant;
  // The token is looked for in both maps, so the caller need not say which kind it is.
  if (auto r = refresh_.find(token); r != refresh_.end()) grant = r->second.grant;
  auto a = access_.find(token);
  if (a != access_.end()) grant = a->second.grant;
  // An unknown token is as good as revoked.
  if (!grant) return Answer{};
  // Checked before anything changes, so a client cannot revoke another client's token.
  if (grants_[*grant].clientID != clientID) {
    return oauthError(400, "unauthorized_client", "token was issued to another client");
  }
  // A refresh token takes its whole grant along; an access token goes alone.
  if (a != access_.end()) {
    // The grant itself stays valid, so its refresh token can still fetch a new pair.
    a->second.revoked = true;
  } else {
    revokeGrant(*grant);
  }
  return Answer{};
}

AccessCheck AuthorizationServer::CheckAccessToken(std::string_view token) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = access_.find(std::string(token));
  // A revoked token, or one whose grant is revoked, is reported just like one that never existed.
  // Expiry is tested last, so kExpired means that nothing but time has ended the token.
  if (it == access_.end() || it->second.revoked) return AccessCheck::kUnknown;
  auto grant = grants_.find(it->second.grant);
  if (grant == grants_.end() || grant->second.revoked) return AccessCheck::kUnknown;
  return now() < it->second.expiresAt ? AccessCheck::kValid : AccessCheck::kExpired;
}

RequestCounts AuthorizationServer::Counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_;
}

// Creates a client and its tokens directly, without the register, authorize and token requests. No
// counter rises, so Counts still shows only the requests that arrived.
IssuedTokens AuthorizationServer::Issue() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string id = RandomToken("client-", 16);
  // The client must be stored, since refresh and Revoke refuse an unknown client_id.
  clients_[id] = Client{"issued for a test", {"http://127.0.0.1/callback"}};
  // Calls the private issue because mu_ is already held; going through Token would lock it a
  // second time.
  Answer a = issue(newGrant(id));
  // Reads the tokens back from the reply body, so they come from the same path as those a client
  // receives.
  json::object tokens = json::parse(a.body).as_object();
  return IssuedTokens{id, std::string(tokens["access_token"].as_string()),
                      std::string(tokens["refresh_token"].as_string()),
                      tokens["expires_in"].as_int64()};
}

// Ends the whole grant, access tokens included, with no client check and without counting as a
// revocation request. An unknown token changes nothing.
void AuthorizationServer::RevokeRefreshToken(std::string_view token) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = refresh_.find(std::string(token)); it != refresh_.end())
    revokeGrant(it->second.grant);
}

bool AuthorizationServer::RefreshTokenValid(std::string_view token) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = refresh_.find(std::string(token));
  // Only looks: unlike refresh, it does not spend the token.
  return it != refresh_.end() && refreshUsable(it->second);
}

}  // namespace demo
