// Fuzzes how the OAuth calls read an authorization server's answers by status and body: the
// protected-resource document, the server's metadata, the registration answer, the token answer
// with its number field, and the error body of any other status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "fuzz/input.h"
#include "json/json.h"
#include "mcpclient/discovery.h"
#include "mcpclient/oauth_error.h"
#include "mcpclient/registration.h"
#include "mcpclient/tokens.h"

namespace {

int statusOf(std::uint8_t pick) {
  static constexpr int kStatuses[] = {200, 201, 400, 401, 500, 302, 204, 404};
  if (pick < 8) return kStatuses[pick];
  return 100 + (pick * 37) % 500;
}

// The value that decoding gives a field: the last member of `v` whose name
// matches ignoring letter case and that is not null.
const boost::json::value* member(const boost::json::value& v, std::string_view name) {
  const boost::json::value* found = nullptr;
  if (!v.is_object()) return nullptr;
  for (const auto& m : v.get_object()) {
    if (base::EqualFoldAscii(m.key(), name) && !m.value().is_null()) found = &m.value();
  }
  return found;
}

// A text field holds the member's text, or stays empty without one.
void expectText(const boost::json::value& v, std::string_view name, const std::string& field) {
  const boost::json::value* m = member(v, name);
  if (m == nullptr ? !field.empty() : (!m->is_string() || m->get_string() != field)) std::abort();
}

// An answer that failed: with another status than expected, an OAuthError
// with that status whose message shows its parts; with the expected one, the
// JSON reader's or the decoder's error. Either way behind `context`.
void expectFailure(const base::Error& err, std::string_view context, int status, int expected,
                   std::string_view body) {
  const std::string message = err.Message();
  if (!message.starts_with(std::string(context) + ": ")) std::abort();
  const std::string cause = message.substr(context.size() + 2);
  const auto* oauth = base::As<mcpclient::OAuthError>(err);
  if ((oauth != nullptr) != (status != expected)) std::abort();
  if (oauth == nullptr) {
    base::Result<boost::json::value> first = json::ParseFirst(body);
    if (!first.has_value() && cause != first.error().Message()) std::abort();
    if (first.has_value() && !cause.starts_with("json: cannot decode ")) std::abort();
    return;
  }
  if (oauth->StatusCode != status) std::abort();
  std::string want = "server returned HTTP " + std::to_string(status);
  if (!oauth->Code.empty()) want += ": " + oauth->Code;
  if (!oauth->Description.empty()) want += " (" + oauth->Description + ")";
  if (cause != want) std::abort();
  base::Result<boost::json::value> first = json::ParseFirst(body);
  if (!first.has_value() && (!oauth->Code.empty() || !oauth->Description.empty())) std::abort();
  if (first.has_value() && first->is_object()) {
    // The parts come from the error body only when it decodes whole.
    if (!oauth->Code.empty()) expectText(*first, "error", oauth->Code);
    if (!oauth->Description.empty()) expectText(*first, "error_description", oauth->Description);
  }
}

void fuzzResource(int status, std::string_view body) {
  base::Result<std::string> r = mcpclient::readResourceAnswer(status, body);
  if (!r.has_value()) {
    if (r.error().Message() == "Quorvane MCP did not advertise one authorization server") {
      if (status != 200) std::abort();
      return;
    }
    expectFailure(r.error(), "discover Quorvane MCP authorization", status, 200, body);
    return;
  }
  if (status != 200 || base::IsBlank(*r)) std::abort();
  boost::json::value v = *json::ParseFirst(body);
  const boost::json::value* list = member(v, "authorization_servers");
  if (list == nullptr || !list->is_array() || list->get_array().size() != 1) std::abort();
  if (!list->get_array()[0].is_string() || list->get_array()[0].get_string() != *r) std::abort();
}

void fuzzMetadata(int status, std::string_view body) {
  base::Result<mcpclient::ServerMetadata> r = mcpclient::readMetadataAnswer(status, body);
  if (!r.has_value()) {
    if (r.error().Message() == "Quorvane authorization server metadata is incomplete") {
      if (status != 200) std::abort();
      return;
    }
    expectFailure(r.error(), "discover Quorvane authorization server", status, 200, body);
    return;
  }
  if (status != 200 || r->AuthorizationEndpoint.empty() || r->TokenEndpoint.empty() ||
      r->RegistrationEndpoint.empty()) {
    std::abort();
  }
  boost::json::value v = *json::ParseFirst(body);
  expectText(v, "issuer", r->Issuer);
  expectText(v, "authorization_endpoint", r->AuthorizationEndpoint);
  expectText(v, "token_endpoint", r->TokenEndpoint);
  expectText(v, "registration_endpoint", r->RegistrationEndpoint);
  expectText(v, "revocation_endpoint", r->RevocationEndpoint);
}

void fuzzRegistration(int status, std::string_view body) {
  base::Result<std::string> r = mcpclient::readRegistrationAnswer(status, body);
  if (!r.has_value()) {
    if (r.error().Message() == "Quorvane did not return a client ID") {
      if (status != 201) std::abort();
      return;
    }
    expectFailure(r.error(), "register MCP client", status, 201, body);
    return;
  }
  if (status != 201 || base::IsBlank(*r)) std::abort();
  boost::json::value v = *json::ParseFirst(body);
  expectText(v, "client_id", *r);
}

void fuzzTokens(int status, std::string_view body) {
  base::Result<mcpclient::TokenResponse> r = mcpclient::readTokenAnswer(status, body);
  if (!r.has_value()) {
    if (base::Is(r.error(), mcpclient::errInvalidTokenResponse())) {
      if (status != 200) std::abort();
      return;
    }
    expectFailure(r.error(), "exchange Quorvane authorization", status, 200, body);
    return;
  }
  const mcpclient::TokenResponse& t = *r;
  if (status != 200 || base::IsBlank(t.AccessToken) || base::IsBlank(t.RefreshToken) ||
      t.ExpiresIn <= 0 || !base::EqualFoldAscii(t.TokenType, "bearer")) {
    std::abort();
  }
  boost::json::value v = *json::ParseFirst(body);
  expectText(v, "access_token", t.AccessToken);
  expectText(v, "refresh_token", t.RefreshToken);
  expectText(v, "token_type", t.TokenType);
  // Only an integer that fits 64 bits is a lifetime.
  const boost::json::value* lifetime = member(v, "expires_in");
  if (lifetime == nullptr || !lifetime->is_int64() || lifetime->get_int64() != t.ExpiresIn) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t kind = in.Byte();
  int status = statusOf(in.Byte());
  std::string_view body = in.Rest();
  switch (kind % 5) {
    case 0: fuzzResource(status, body); break;
    case 1: fuzzMetadata(status, body); break;
    case 2: fuzzRegistration(status, body); break;
    default: fuzzTokens(status, body); break;
  }
  return 0;
}
