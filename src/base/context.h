// Cancellation contexts: cancelled once by their owner or ended by a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// The errors a context reports, each one value for the whole process.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

// A context is done when it, or any ancestor, is cancelled, or when its
// deadline (the earliest along its ancestors) has passed. Cancellation runs
// the registered hooks and wakes every waiter at once; a passing deadline
// wakes waiters only, so code that blocks elsewhere polls Deadline() too.
class Context {
 public:
  using Ptr = std::shared_ptr<Context>;

  static Ptr Background();
  static Ptr WithCancel(const Ptr& parent);
  static Ptr WithDeadline(const Ptr& parent, Clock::time_point deadline);
  static Ptr WithTimeout(const Ptr& parent, Duration timeout);

  // Cancels this context and its descendants; later calls do nothing.
  void Cancel();

  // ErrCanceled or ErrDeadlineExceeded once done; nothing before.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Blocks until the context is done or `until` has passed; true when done.
  bool WaitUntil(Clock::time_point until) const;

  // Runs `fn` once if this context is cancelled (at once when it already
  // is). The hook must not block. Remove it before what it touches dies.
  using HookId = std::uint64_t;
  HookId AddCancelHook(std::function<void()> fn);
  void RemoveCancelHook(HookId id);

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  void cancelWith(const Error& err);

  bool cancellable_ = true;  // false for Background, which keeps no children
  mutable std::mutex mu_;
  std::mutex hookRunMu_;  // held while hooks run, so removal waits for them
  mutable std::condition_variable cv_;
  std::optional<Error> err_;
  std::optional<Clock::time_point> deadline_;
  std::map<HookId, std::function<void()>> hooks_;
  HookId nextHook_ = 1;
  std::vector<std::weak_ptr<Context>> children_;
  std::shared_ptr<Context> parent_;  // keeps the chain alive for Err
};

}  // namespace base
