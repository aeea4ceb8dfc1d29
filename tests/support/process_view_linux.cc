// What a test can see inside running processes on Linux: /proc.
#include "tests/support/process_view.h"

#include <filesystem>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace testsupport {

std::optional<std::string> ProcessViewUnavailable() { return std::nullopt; }

std::string ShellSelfReport() {
  // $$ is the script's shell even in a command substitution, which a caller may run this in.
  return "/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; "
         "/usr/bin/grep SigIgn /proc/$$/status | /usr/bin/cut -f2";
}

std::vector<int> ChildrenNamed(int parent, std::string_view prefix) {
  std::vector<int> found;
  const std::string parentText = std::to_string(parent);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "PID (NAME) STATE PPID ...", where the name may hold spaces and parentheses.
    const std::string stat = ReadTestFile("/proc/" + pid + "/stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    const std::string_view name = std::string_view(stat).substr(open + 1, close - open - 1);
    if (ppid == parentText && name.starts_with(prefix)) {
      found.push_back(std::stoi(pid));
    }
  }
  return found;
}

}  // namespace testsupport
