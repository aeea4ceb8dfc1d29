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

class Context;

// A hook registered with Context::AddCancelHook, for as long as this object
// lives: destroying it (or assigning another to it) removes the hook, and
// waits for it to finish when a cancel is running it at that moment, so that
// what the hook touches may die right after. Moving it moves the
// registration; an empty one holds none.
class [[nodiscard]] CancelHook {
 public:
  CancelHook() = default;
  CancelHook(CancelHook&& other) noexcept;
  CancelHook& operator=(CancelHook&& other) noexcept;
  ~CancelHook();
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  friend class Context;
  CancelHook(std::shared_ptr<Context> ctx, std::uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
  void remove();

  std::shared_ptr<Context> ctx_;
  std::uint64_t id_ = 0;
};

// A context is done when it, or any ancestor, is cancelled, or when its
// deadline (the earliest along its ancestors) has passed. Cancellation runs
// the registered hooks and wakes every waiter at once; a passing deadline
// wakes waiters only, so code that blocks elsewhere polls Deadline() too.
class Context : public std::enable_shared_from_this<Context> {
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

  // How many threads are blocked in WaitUntil on this context now. Only for
  // tests, which must act on a waiter once it is blocked and have nothing
  // else to see that by; the program never reads it.
  int WaitersForTesting() const;

  // Runs `fn` once if this context is cancelled while the returned hook
  // lives (at once when it already is). The hook must not block, nor
  // destroy or assign to a CancelHook of this context: that waits for the
  // running hooks to finish, so the hook would wait for itself.
  CancelHook AddCancelHook(std::function<void()> fn);

  // For std::make_shared only: contexts are made by the functions above.
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  friend class CancelHook;
  using HookId = std::uint64_t;

  void cancelWith(const Error& err);
  void removeCancelHook(HookId id);

  bool cancellable_ = true;  // false for Background, which keeps no children
  mutable std::mutex mu_;
  std::mutex hookRunMu_;  // held while hooks run, so removal waits for them
  mutable std::condition_variable cv_;
  mutable int waiters_ = 0;  // threads in WaitUntil
  std::optional<Error> err_;
  std::optional<Clock::time_point> deadline_;
  std::map<HookId, std::function<void()>> hooks_;
  HookId nextHook_ = 1;
  std::vector<std::weak_ptr<Context>> children_;
  std::shared_ptr<Context> parent_;  // keeps the chain alive for Err
};

}  // namespace base
