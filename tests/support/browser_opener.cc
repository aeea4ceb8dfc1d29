// The browser opener of programs run in a test's home, as the platform layer names it.
#include "tests/support/browser_opener.h"

#include <filesystem>

#include "base/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

// The program that opens a browser, as the product starts it.
std::string opener() { return platform::BrowserCommand("https://example.invalid/")[0]; }

// A bare name is found on the search path; anything else names a fixed file.
bool onSearchPath() { return platform::DirName(opener()) == "."; }

}  // namespace

std::optional<std::string> StandInOpenerUnavailable() {
  if (onSearchPath() || UnderWine()) return std::nullopt;
  return "the browser opener " + opener() +
         " is the system's own; a stand-in takes its place only in a Wine test prefix";
}

std::optional<std::string> OpenerAlwaysThere() {
  if (onSearchPath()) return std::nullopt;
  return "the browser opener " + opener() +
         " is in the system folder, which has it for every test; the search path cannot take it "
         "away";
}

std::string OpenerPath(const ProgramHome& home) {
  return onSearchPath() ? platform::JoinPath({home.Bin(), opener()}) : opener();
}

base::Result<void> InstallStandInOpener(const ProgramHome& home, const std::string& program) {
  if (std::optional<std::string> why = StandInOpenerUnavailable()) return base::NewError(*why);
  const std::string path = OpenerPath(home);
  if (!onSearchPath()) {
    // Put there by the wine_fake_browser fixture; a test run without it would start Wine's own.
    const std::string there = ReadTestFile(path);
    if (there.empty() || there != ReadTestFile(program)) {
      return base::NewError("the browser opener " + path + " is not a copy of " + program +
                            "; the wine_fake_browser test puts it there");
    }
    return base::Ok();
  }
  std::error_code ec;
  std::filesystem::create_symlink(program, path, ec);
  if (ec) return base::NewError("link " + path + " to " + program + ": " + ec.message());
  return base::Ok();
}

base::Result<void> RemoveOpener(const ProgramHome& home) {
  if (std::optional<std::string> why = OpenerAlwaysThere()) return base::NewError(*why);
  const std::string path = OpenerPath(home);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return base::NewError("remove " + path + ": " + ec.message());
  return base::Ok();
}

}  // namespace testsupport
