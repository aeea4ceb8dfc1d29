// The OAuth error type and its message.
#include "mcpclient/oauth_error.h"

#include <utility>

namespace mcpclient {
namespace {

// Builds the message of an OAuthError and wraps the error as a base::Error. An empty code or
// description drops its part of the message together with the punctuation.
std::string render(int statusCode, const std::string& code, const std::string& description) {
  std::string message = "server returned HTTP " + std::to_string(statusCode);
  if (!code.empty()) message += ": " + code;
  if (!description.empty()) message += " (" + description + ")";
  return message;
}

}  // namespace

// The base is initialised before the members, so render reads both strings before the moves below
// take them.
OAuthError::OAuthError(int statusCode, std::string code, std::string description)
    : base::ErrorNode(render(statusCode, code, description), nullptr),
      StatusCode(statusCode),
      Code(std::move(code)),
      Description(std::move(description)) {}

base::Error NewOAuthError(int statusCode, std::string code, std::string description) {
  return base::MakeError<OAuthError>(statusCode, std::move(code), std::move(description));
}

}  // namespace mcpclient
