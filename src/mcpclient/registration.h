// Dynamic client registration: the program registers itself as a new public OAuth client.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace mcpclient {

// Registers a client named `clientName` whose one redirect URI is
// `redirectURI`: POSTs {"client_name":...,"redirect_uris":[...]} (compact,
// <, > and & escaped) as application/json to `registrationURL` and returns
// the client ID of the 201 answer exactly as received. Errors:
// - the request builder's error, unchanged, when the URL does not parse;
// - "register MCP client: <cause>" when the exchange fails: no response, a
//   status other than 201 (an OAuthError, reachable), or a body that does not
//   decode;
// - "Quorvane did not return a client ID" when the client ID is blank.
base::Result<std::string> RegisterClient(const base::Context::Ptr& ctx,
                                         const platform::HttpClient& client,
                                         std::string_view registrationURL,
                                         std::string_view clientName, std::string_view redirectURI);

// How RegisterClient reads the answer once it has arrived whole with
// `status` and `body`: the client ID. Errors as RegisterClient's for that
// answer.
base::Result<std::string> readRegistrationAnswer(int status, std::string_view body);

}  // namespace mcpclient
