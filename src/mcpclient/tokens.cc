// Token requests and revocation.
#include "mcpclient/tokens.h"

#include <utility>

#include "base/strings.h"
#include "json/decode.h"
#include "mcpclient/oauth_json.h"

namespace mcpclient {
namespace {

// Revocation answers are drained, never looked at.
constexpr std::size_t kMaxRevocationBody = 64 << 10;

// A form key maps to a list of values; this makes a list of exactly one. An empty `value` still
// gives one element, so the key goes out as `code_verifier=` instead of vanishing.
std::vector<std::string> one(std::string_view value) { return {std::string(value)}; }

base::Result<platform::HttpRequest> formRequest(const base::Context::Ptr& ctx, std::string_view url,
                                                const Form& form) {
  base::Result<platform::HttpRequest> req =
      platform::NewRequest(ctx, "POST", url, EncodeForm(form));
  // A failed build holds no request to set a header on; its error passes through untouched.
  if (req.has_value()) req->SetHeader("Content-Type", "application/x-www-form-urlencoded");
  return req;
}

// Simple case folding maps no other character onto the letters of
// "bearer", so comparing ASCII letters without case is enough.
bool complete(const TokenResponse& t) {
  // A member that was absent or null keeps its default, an empty string or 0, and so fails here.
  // The type is compared untrimmed: "Bearer" passes, " bearer" does not.
  return !base::IsBlank(t.AccessToken) && !base::IsBlank(t.RefreshToken) &&
         base::EqualFoldAscii(t.TokenType, "bearer") && t.ExpiresIn > 0;
}

// The token answer: the members read, and what the answer gives once
// decoded. Holds its fields in place.
class TokenAnswer {
 public:
  TokenAnswer() {
    // The field set keeps the addresses of t_'s members and decoding writes through them. A copied
    // object would still fill the original's t_, hence the deleted copy operations below.
    fields_.Text("access_token", &t_.AccessToken)
        .Text("refresh_token", &t_.RefreshToken)
        .Text("token_type", &t_.TokenType)
        .Int64("expires_in", &t_.ExpiresIn);
  }
  TokenAnswer(const TokenAnswer&) = delete;
  TokenAnswer& operator=(const TokenAnswer&) = delete;

  const json::FieldSet& Fields() const { return fields_; }
  base::Result<TokenResponse> Finish(const base::Result<void>& decoded) const {
    // The decode error is tested first, because after a failure t_ may be unfilled or half filled
    // and would wrongly be reported as incomplete.
    if (!decoded.has_value()) return base::Wrap("exchange Quorvane authorization", decoded.error());
    if (!complete(t_)) return errInvalidTokenResponse();
    return t_;
  }

 private:
  TokenResponse t_;
  json::FieldSet fields_;
};

// ---- The form of each grant ----

Form formOf(const CodeGrant& g) {
  return {{"client_id", one(g.ClientID)},         {"code", one(g.Code)},
          {"code_verifier", one(g.CodeVerifier)}, {"grant_type", one("authorization_code")},
          {"redirect_uri", one(g.RedirectURI)},   {"resource", one(g.Resource)}};
}

Form formOf(const RefreshGrant& g) {
  return {{"client_id", one(g.ClientID)},
          {"grant_type", one("refresh_token")},
          {"refresh_token", one(g.RefreshToken)},
          {"resource", one(g.Resource)}};
}

}  // namespace

const base::Error& errInvalidTokenResponse() {
  // Built once, on the first call. Tests and callers recognise the error by identity, so a new
  // error with the same text would not match.
  static const base::Error err = base::NewError("Quorvane returned an invalid token response");
  return err;
}

base::Result<TokenResponse> ExchangeCode(const base::Context::Ptr& ctx,
                                         const platform::HttpClient& client,
                                         std::string_view tokenURL, const CodeGrant& grant) {
  return requestTokens(ctx, client, tokenURL, formOf(grant));
}

base::Result<TokenResponse> RefreshTokens(const base::Context::Ptr& ctx,
                                          const platform::HttpClient& client,
                                          std::string_view tokenURL, const RefreshGrant& grant) {
  return requestTokens(ctx, client, tokenURL, formOf(grant));
}

base::Result<TokenResponse> requestTokens(const base::Context::Ptr& ctx,
                                          const platform::HttpClient& client,
                                          std::string_view tokenURL, const Form& form) {
  base::Result<platform::HttpRequest> req = formRequest(ctx, tokenURL, form);
  // Returned before Finish can add its prefix, so a URL that does not parse keeps the builder's
  // own wording.
  if (!req.has_value()) return req.error();

  TokenAnswer answer;
  // doJSON runs to its end before Finish is entered, so t_ is already filled when Finish reads it.
  // `answer` has to outlive the call for the same reason.
  return answer.Finish(doJSON(client, std::move(*req), 200, answer.Fields()));
}

base::Result<TokenResponse> readTokenAnswer(int status, std::string_view body) {
  TokenAnswer answer;
  // Same field set and checks as requestTokens, without the network, so both judge an answer
  // alike.
  return answer.Finish(decodeAnswer(status, body, 200, answer.Fields()));
}

base::Result<void> Revoke(const base::Context::Ptr& ctx, const platform::HttpClient& client,
                          std::string_view revocationURL, std::string_view token,
                          std::string_view clientID) {
  Form form{{"client_id", one(clientID)}, {"token", one(token)}};
  base::Result<platform::HttpRequest> req = formRequest(ctx, revocationURL, form);
  if (!req.has_value()) return req.error();
  // Must be set before the request is moved into Do.
  req->bodyLimit = kMaxRevocationBody;
  base::Result<platform::HttpResponse> resp = client.Do(std::move(*req));
  if (!resp.has_value()) return resp.error();
  // The body was drained through the cap; a failure to read it does not matter.
  if (resp->status != 200) {
    return base::NewError("server returned HTTP " + std::to_string(resp->status));
  }
  return base::Ok();
}

}  // namespace mcpclient
