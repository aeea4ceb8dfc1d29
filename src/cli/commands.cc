// The sign-in commands. Signing in through the browser is not built yet, so
// each command says so and fails.
#include "cli/commands.h"

namespace cli {
namespace {

base::Error notYet(const char* command) {
  return base::NewError(std::string("the ") + command +
                        " command is not available in this build; set MORLITH_API_KEY instead");
}

}  // namespace

base::Result<void> login(const std::vector<std::string>&) { return notYet("login"); }

base::Result<void> logout() { return notYet("logout"); }

base::Result<void> credentialStatus(base::Writer&) { return notYet("status"); }

}  // namespace cli
