// A made-up environment for code that reads variables through a platform::EnvLookup, and a made-up
// account for code that asks the system for the account's folder.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/process_env.h"

namespace testsupport {

// An environment holding exactly `vars`; every other name is unset.
inline platform::EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// An account whose folder, as the system records it, is `folder` (nothing:
// the system gives none). A test passes one of these so that the real
// user's folders are never looked at.
inline platform::AccountFolderLookup FakeAccountFolder(std::optional<std::string> folder) {
  return [folder = std::move(folder)] { return folder; };
}

}  // namespace testsupport
