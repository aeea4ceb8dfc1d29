// The token source: hands out a valid OAuth access token for one saved sign-in.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace mcpclient {

// Keeps an access token fresh for the endpoint it was signed in for.
class TokenSource {
 public:
  virtual ~TokenSource() = default;

  // An access token for `mcpURL`, the endpoint the caller is about to
  // contact; may refresh and save the sign-in on the way.
  virtual base::Result<std::string> Token(const base::Context::Ptr& ctx,
                                          std::string_view mcpURL) = 0;
};

}  // namespace mcpclient
