// The saved sign-in record and its JSON form.
#include "mcpclient/oauth_state.h"

#include "base/strings.h"
#include "json/decode.h"
#include "json/json.h"
#include "json/writer.h"

namespace mcpclient {
namespace {

// Turns an OAuthState into the JSON text of the credentials file and back, and tells whether the
// record is complete and where to revoke its tokens. Writing adds the members in a fixed order
// through appendMember, which puts a comma first once `out` is longer than one byte, so `out` must
// already hold the opening brace. Reading parses the text, then binds member names to fields, with
// setInstant converting expires_at.
void appendMember(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out += ',';
  json::AppendString(out, key);
  out += ':';
  json::AppendString(out, value);
}

base::Result<void> setInstant(const boost::json::value& v, base::Instant* field) {
  if (!v.is_string()) return json::TypeError(v, "instant field \"expires_at\"");
  base::Result<base::Instant> t = base::Instant::ParseRFC3339(v.get_string());
  if (!t.has_value()) return t.error();
  *field = *t;
  return base::Ok();
}

}  // namespace

bool OAuthState::Complete() const {
  return !MCPURL.empty() && !ClientID.empty() && !TokenEndpoint.empty() && !RefreshToken.empty();
}

std::string OAuthState::RevocationURL() const {
  if (!base::IsBlank(RevocationEndpoint)) return RevocationEndpoint;
  std::string_view prefix = TokenEndpoint;
  if (prefix.ends_with("/token")) prefix.remove_suffix(6);
  return std::string(prefix) + "/revoke";
}

base::Result<std::string> MarshalOAuthState(const OAuthState& s) {
  std::int64_t year = s.ExpiresAt.Year();
  if (year < 0 || year > 9999) {
    return base::NewError("encode expires_at: year outside of range [0,9999]");
  }
  std::string out = "{";
  appendMember(out, "mcp_url", s.MCPURL);
  appendMember(out, "client_id", s.ClientID);
  appendMember(out, "token_endpoint", s.TokenEndpoint);
  if (!s.RevocationEndpoint.empty()) appendMember(out, "revocation_endpoint", s.RevocationEndpoint);
  appendMember(out, "access_token", s.AccessToken);
  appendMember(out, "refresh_token", s.RefreshToken);
  appendMember(out, "expires_at", s.ExpiresAt.FormatRFC3339());
  out += '}';
  return out;
}

base::Result<void> UnmarshalOAuthState(std::string_view text, OAuthState* target) {
  // Parse takes the text as one whole value, unlike the ParseFirst used for server answers, so
  // anything but white space after it is an error.
  base::Result<boost::json::value> v = json::Parse(text);
  if (!v.has_value()) return v.error();
  json::FieldSet fields;
  fields.Text("mcp_url", &target->MCPURL)
      .Text("client_id", &target->ClientID)
      .Text("token_endpoint", &target->TokenEndpoint)
      .Text("revocation_endpoint", &target->RevocationEndpoint)
      .Text("access_token", &target->AccessToken)
      .Text("refresh_token", &target->RefreshToken)
      .Custom("expires_at", [target](const boost::json::value& value) {
        return setInstant(value, &target->ExpiresAt);
      });
  return fields.Decode(*v);
}

}  // namespace mcpclient
