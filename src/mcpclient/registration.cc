// Dynamic client registration.
#include "mcpclient/registration.h"

#include <utility>

#include "base/strings.h"
#include "json/decode.h"
#include "json/writer.h"
#include "mcpclient/oauth_json.h"

namespace mcpclient {
namespace {

// Members in ascending order of their names; nothing else is asked for.
std::string registrationDocument(std::string_view clientName, std::string_view redirectURI) {
  // Only the two values need AppendString, which quotes and escapes them; a name a and a URI b
  // give {"client_name":"a","redirect_uris":["b"]}.
  std::string doc = "{\"client_name\":";
  json::AppendString(doc, clientName);
  doc += ",\"redirect_uris\":[";
  json::AppendString(doc, redirectURI);
  doc += "]}";
  return doc;
}

// The registration answer: the member read, and what the answer gives once
// decoded. Holds its field in place.
class RegistrationAnswer {
 public:
  // The field set is given the address of clientID_, so a decode through Fields() fills this very
  // object; a copy's fields would still point into the source.
  RegistrationAnswer() { fields_.Text("client_id", &clientID_); }
  RegistrationAnswer(const RegistrationAnswer&) = delete;
  RegistrationAnswer& operator=(const RegistrationAnswer&) = delete;

  const json::FieldSet& Fields() const { return fields_; }
  base::Result<std::string> Finish(const base::Result<void>& decoded) const {
    // Comes before the blank check, which would otherwise hide the cause of a failed decode.
    if (!decoded.has_value()) return base::Wrap("register MCP client", decoded.error());
    // A missing member or a null document decodes without error and leaves clientID_ empty, so it
    // is caught here.
    if (base::IsBlank(clientID_)) return base::NewError("Quorvane did not return a client ID");
    return clientID_;
  }

 private:
  std::string clientID_;
  json::FieldSet fields_;
};

}  // namespace

base::Result<std::string> RegisterClient(const base::Context::Ptr& ctx,
                                         const platform::HttpClient& client,
                                         std::string_view registrationURL,
                                         std::string_view clientName,
                                         std::string_view redirectURI) {
  base::Result<platform::HttpRequest> req = platform::NewRequest(
      ctx, "POST", registrationURL, registrationDocument(clientName, redirectURI));
  // No prefix is added, as nothing has been sent yet.
  if (!req.has_value()) return req.error();
  req->SetHeader("Content-Type", "application/json");

  RegistrationAnswer answer;
  // The argument is evaluated before the body of Finish runs, so clientID_ is already filled when
  // it is checked.
  return answer.Finish(doJSON(client, std::move(*req), 201, answer.Fields()));
}

base::Result<std::string> readRegistrationAnswer(int status, std::string_view body) {
  RegistrationAnswer answer;
  return answer.Finish(decodeAnswer(status, body, 201, answer.Fields()));
}

}  // namespace mcpclient
