// The sign-in commands: login, logout and status.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace cli {

base::Result<void> login(const std::vector<std::string>& args);
base::Result<void> logout();
base::Result<void> credentialStatus(base::Writer& out);

}  // namespace cli
