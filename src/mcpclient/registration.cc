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
  std::string doc = "{\"client_name\":";
  json::AppendString(doc, clientName);
  doc += ",\"redirect_uris\":[";
  json::AppendString(doc, redirectURI);
  doc += "]}";
  return doc;
}

}  // namespace

base::Result<std::string> RegisterClient(const base::Context::Ptr& ctx,
                                         const platform::HttpClient& client,
                                         std::string_view registrationURL,
                                         std::string_view clientName,
                                         std::string_view redirectURI) {
  base::Result<platform::HttpRequest> req = platform::NewRequest(
      ctx, "POST", registrationURL, registrationDocument(clientName, redirectURI));
  if (!req.has_value()) return req.error();
  req->SetHeader("Content-Type", "application/json");

  std::string clientID;
  json::FieldSet answer;
  answer.Text("client_id", &clientID);
  base::Result<void> done = doJSON(client, std::move(*req), 201, answer);
  if (!done.has_value()) return base::Wrap("register MCP client", done.error());
  if (base::IsBlank(clientID)) return base::NewError("Quorvane did not return a client ID");
  return clientID;
}

}  // namespace mcpclient
