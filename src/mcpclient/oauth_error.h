// The error of an OAuth HTTP call answered with an unexpected status.
#pragma once

#include <string>

#include "base/error.h"

namespace mcpclient {

// An OAuth HTTP call was answered with another status than it expected.
// Find it through any wrapping with base::As<OAuthError>. Its message is
// "server returned HTTP <status>", then ": <Code>" when Code is not empty,
// then " (<Description>)" when Description is not empty.
class OAuthError : public base::ErrorNode {
 public:
  OAuthError(int statusCode, std::string code, std::string description);

  // True for status 400 or 401: the server turned the request down, as
  // opposed to failing to serve it.
  bool Rejected() const { return StatusCode == 400 || StatusCode == 401; }

  const int StatusCode;           // the response's HTTP status
  const std::string Code;         // `error` of a JSON error body, or empty
  const std::string Description;  // `error_description` of a JSON error body, or empty
};

// A new OAuthError as a base::Error.
base::Error NewOAuthError(int statusCode, std::string code = {}, std::string description = {});

}  // namespace mcpclient
