// Loading the saved sign-in.
#include "cli/credentials.h"

namespace cli {

base::Result<std::shared_ptr<oauthCredentials>> loadCredentials() {
  // Signing in arrives with the login command; until then nothing is saved.
  return base::NewError("no saved Quorvane sign-in");
}

}  // namespace cli
