// What tests wait on: a gate that one side opens, and a condition looked at until it holds.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// Opened once by one thread; waited on by any number of others.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True once the gate is open; false when `limit` passed first.
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Looks at `holds` until it returns true or `limit` has passed, and returns
// its last answer; it is asked once more after the limit, so a state reached
// just then still counts. For states that nothing announces (a file that
// another process writes, a thread that has gone). The pause between looks
// grows from 1 ms to 10 ms: a state that comes at once is seen at once, and a
// long wait costs few wake-ups. `limit` only bounds a wait that would
// otherwise never end; a test never depends on it being short.
template <class Predicate>
bool Eventually(Predicate&& holds, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  std::chrono::milliseconds pause(1);
  for (;;) {
    const bool last = Clock::now() >= deadline;
    if (holds()) return true;
    if (last) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
