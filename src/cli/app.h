// The program's front door: command dispatch, options and exit statuses.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"
#include "platform/files.h"
#include "platform/process_env.h"

namespace cli {

// Runs the program for `args` (without the program name) and returns its
// exit status: 0 on success, 1 when a command or the bridge fails, 2 on an
// option error or when no credential can be found. Variables come from
// `env`; the saved sign-in is found through `env` and `account`.
int runMain(const std::vector<std::string>& args, const platform::EnvLookup& env,
            const platform::AccountFolderLookup& account, base::Reader& in, base::Writer& out,
            base::Writer& err);

}  // namespace cli
