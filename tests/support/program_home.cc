// A home of a test's own for the programs it starts.
#include "tests/support/program_home.h"

#include <filesystem>

#include "tests/support/system.h"

namespace testsupport {

ProgramHome::ProgramHome() {
  for (const char* sub : {"home", "config", "bin"}) {
    std::error_code ec;
    std::filesystem::create_directory(dir_ / sub, ec);
  }
}

Environment ProgramHome::Env(const Environment& extra) const {
  Environment env{{"HOME", Home()},
                  {OnWindows() ? "AppData" : "XDG_CONFIG_HOME", dir_ / "config"},
                  {"PATH", Bin()}};
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

std::string ProgramHome::FilesDir() const { return dir_ / "config/quorvane-mcp"; }

std::string ProgramHome::Credentials() const { return FilesDir() + "/credentials.json"; }

std::string ProgramHome::Home() const { return dir_ / "home"; }

std::string ProgramHome::Bin() const { return dir_ / "bin"; }

}  // namespace testsupport
