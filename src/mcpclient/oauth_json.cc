// JSON exchanges with an authorization server.
#include "mcpclient/oauth_json.h"

#include <string>
#include <utility>

#include "json/json.h"
#include "mcpclient/oauth_error.h"

namespace mcpclient {
namespace {

base::Result<void> decodeFirst(std::string_view body, const json::FieldSet& target) {
  base::Result<boost::json::value> v = json::ParseFirst(body);
  if (!v.has_value()) return v.error();
  return target.Decode(*v);
}

// The OAuthError for `status`; the body adds its code and description only
// when it decodes as an error body.
base::Error statusError(int status, std::string_view body) {
  std::string code, description;
  json::FieldSet errorBody;
  errorBody.Text("error", &code).Text("error_description", &description);
  if (!decodeFirst(body, errorBody).has_value()) {
    code.clear();
    description.clear();
  }
  return NewOAuthError(status, std::move(code), std::move(description));
}

}  // namespace

base::Result<void> doJSON(const platform::HttpClient& client, platform::HttpRequest req,
                          int expectedStatus, const json::FieldSet& target) {
  req.bodyLimit = kMaxOAuthBody;
  base::Result<platform::HttpResponse> resp = client.Do(std::move(req));
  if (!resp.has_value()) return resp.error();
  // The time limit and cancellation cover the body too: a body cut short
  // ends the exchange with the client's error, whatever the status.
  if (resp->bodyError) return *resp->bodyError;
  return decodeAnswer(resp->status, resp->body, expectedStatus, target);
}

base::Result<void> decodeAnswer(int status, std::string_view body, int expectedStatus,
                                const json::FieldSet& target) {
  if (status != expectedStatus) return statusError(status, body);
  return decodeFirst(body, target);
}

base::Result<void> getJSON(const base::Context::Ptr& ctx, const platform::HttpClient& client,
                           std::string_view url, const json::FieldSet& target) {
  base::Result<platform::HttpRequest> req = platform::NewRequest(ctx, "GET", url);
  if (!req.has_value()) return req.error();
  return doJSON(client, std::move(*req), 200, target);
}

}  // namespace mcpclient
