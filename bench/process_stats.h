// What the benchmarks read about processes and the machine: memory figures, CPU placement, load.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace bench {

// Memory figures of a running process, in KiB.
struct MemoryUsage {
  long peakResidentKiB = 0;  // VmHWM: the high-water mark so far
  long residentKiB = 0;      // VmRSS: now
  long anonymousKiB = 0;     // RssAnon: the part of VmRSS that is the process's own data
  long fileKiB = 0;          // RssFile: the part that maps files (the program, shared libraries)
};

// The memory figures of running process `pid`, from /proc/<pid>/status.
base::Result<MemoryUsage> ProcessMemory(int pid);

// Binds the calling thread to the CPU it runs on, so threads and children it
// starts afterwards share that one CPU. Returns the CPU, or an error.
base::Result<int> PinToCurrentCPU();

// The machine's load averages as /proc/loadavg gives them, or "".
std::string LoadAverage();

}  // namespace bench
