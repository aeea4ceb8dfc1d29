// A made-up environment for code that reads variables through a platform::EnvLookup.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace testsupport
