// A home of a test's own for the programs it starts.
#include "tests/support/program_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/files.h"
#include "tests/support/fake_env.h"

namespace testsupport {

ProgramHome::ProgramHome() {
  for (const char* sub : {"home", "config", "bin"}) {
    std::error_code ec;
    std::filesystem::create_directory(dir_ / sub, ec);
  }
}

Environment ProgramHome::Env(const Environment& extra) const {
  // Each system's variable names the same folder, so that which one counts stays the platform
  // layer's answer (see ConfigDir).
  const std::string config = dir_ / "config";
  Environment env{
      {"HOME", Home()}, {"XDG_CONFIG_HOME", config}, {"AppData", config}, {"PATH", Bin()}};
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

std::string ProgramHome::ConfigDir() const {
  // The environment always names a folder, so the account's own is never asked for.
  std::optional<std::string> dir =
      platform::UserConfigDir(FakeEnv(Env()), FakeAccountFolder(std::nullopt));
  if (!dir) {
    ADD_FAILURE() << "the platform layer finds no configuration folder in a program home's "
                     "environment";
    return "";
  }
  return *dir;
}

std::string ProgramHome::FilesDir() const {
  return platform::JoinPath({ConfigDir(), "quorvane-mcp"});
}

std::string ProgramHome::Credentials() const {
  return platform::JoinPath({FilesDir(), "credentials.json"});
}

std::string ProgramHome::Home() const { return dir_ / "home"; }

std::string ProgramHome::Bin() const { return dir_ / "bin"; }

}  // namespace testsupport
