// The saved sign-in as the bridge and commands hold it.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "mcpclient/token_source.h"

namespace cli {

// The saved credentials: the file they were loaded from and their token source.
struct oauthCredentials {
  std::string path;
  std::shared_ptr<mcpclient::TokenSource> source;
};

// Loads the saved sign-in for the bridge. Fails when there is none or it
// cannot be used.
base::Result<std::shared_ptr<oauthCredentials>> loadCredentials();

}  // namespace cli
