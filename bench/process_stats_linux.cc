// What the benchmarks read about processes and the machine (Linux: /proc and CPU affinity).
#include "bench/process_stats.h"

#include <sched.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/error.h"
#include "platform/error_text_posix.h"

namespace bench {
namespace {

// Reads memory figures and load averages from /proc and binds the calling thread to one CPU
// through the scheduler calls. ProcessMemory takes the whole status text once and lets statusField
// pick out each figure, with -1 standing for a missing line. The functions keep no state between
// calls.
base::Error systemError(std::string_view what, int err) {
  return base::NewError(std::string(what) + ": " + platform::posix::ErrorText(err));
}

long statusField(const std::string& status, std::string_view name) {
  std::size_t at = status.find(name);
  // For "VmRSS:    1234 kB" strtol skips the blanks after the name and stops before the unit,
  // giving 1234.
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + name.size(), nullptr, 10);
}

}  // namespace

base::Result<MemoryUsage> ProcessMemory(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::stringstream text;
  text << in.rdbuf();
  MemoryUsage m{statusField(text.str(), "VmHWM:"), statusField(text.str(), "VmRSS:"),
                statusField(text.str(), "RssAnon:"), statusField(text.str(), "RssFile:")};
  // A process that is gone leaves the text empty, and a zombie has no Vm lines; both end here. A
  // missing RssAnon or RssFile is no error and stays -1.
  if (m.peakResidentKiB < 0 || m.residentKiB < 0) {
    return base::NewError("read /proc/" + std::to_string(pid) + "/status: no VmHWM or VmRSS");
  }
  return m;
}

base::Result<int> PinToCurrentCPU() {
  int cpu = sched_getcpu();
  if (cpu < 0) return systemError("find the current CPU", errno);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // Thread id 0 means the calling thread. If the scheduler moved it since sched_getcpu, this call
  // brings it back to that CPU.
  if (sched_setaffinity(0, sizeof set, &set) != 0) return systemError("pin to CPU " + std::to_string(cpu), errno);
  return cpu;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  // Kept as text, so the figures print exactly as the kernel wrote them; a failed read of any of
  // the three gives "".
  return in ? one + " " + five + " " + fifteen : "";
}

}  // namespace bench
