// Cancellation contexts.
#include "base/context.h"

#include <algorithm>
#include <utility>

namespace base {

const Error& ErrCanceled() {
  static const Error err = NewError("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err = NewError("context deadline exceeded");
  return err;
}

Context::Ptr Context::Background() {
  auto ctx = std::make_shared<Context>();
  ctx->cancellable_ = false;
  return ctx;
}

Context::Ptr Context::WithCancel(const Ptr& parent) {
  auto child = std::make_shared<Context>();
  child->parent_ = parent;
  child->deadline_ = parent->deadline_;
  std::optional<Error> parentErr;
  {
    // The error is read and the child registered under one lock, so a concurrent cancel is either
    // seen here or finds the child in the list.
    std::lock_guard<std::mutex> lock(parent->mu_);
    parentErr = parent->err_;
    if (!parentErr && parent->cancellable_) {
      auto& kids = parent->children_;
      // Children that are gone are dropped at each registration, so a long-lived parent does not
      // gather dead entries.
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](auto& w) { return w.expired(); }),
                 kids.end());
      kids.push_back(child);
    }
  }
  if (parentErr) child->cancelWith(*parentErr);
  return child;
}

Context::Ptr Context::WithDeadline(const Ptr& parent, Clock::time_point deadline) {
  Ptr child = WithCancel(parent);
  // A child can only shorten the deadline it inherits, never extend it.
  child->deadline_ = child->deadline_ ? std::min(*child->deadline_, deadline) : deadline;
  return child;
}

Context::Ptr Context::WithTimeout(const Ptr& parent, Duration timeout) {
  Clock::time_point now = Clock::now();
  // A timeout near the largest duration would wrap around into the past.
  if (timeout > Clock::time_point::max() - now)
    return WithDeadline(parent, Clock::time_point::max());
  return WithDeadline(parent, now + timeout);
}

void Context::Cancel() {
  if (cancellable_) cancelWith(ErrCanceled());
}

void Context::cancelWith(const Error& err) {
  std::map<HookId, std::function<void()>> hooks;
  std::vector<std::weak_ptr<Context>> children;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first error stays, and a second cancel stops here, so the hooks run at most once.
    if (err_) return;
    err_ = err;
    // Hooks and children are moved out under the lock but used after its release, so a hook may
    // call Err() on this context without deadlock.
    hooks.swap(hooks_);
    children.swap(children_);
  }
  cv_.notify_all();
  {
    // Held while the hooks run, so a hook must not destroy or reassign its own CancelHook: removal
    // takes this same mutex.
    std::lock_guard<std::mutex> running(hookRunMu_);
    for (auto& [id, fn] : hooks) fn();
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->cancelWith(err);
  }
}

std::optional<Error> Context::Err() const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return err_;
  }
  // A passed deadline is worked out from the clock and not stored in `err_`, so it runs no hooks
  // by itself, and a cancel's error takes precedence over it.
  if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded();
  return std::nullopt;
}

bool Context::WaitUntil(Clock::time_point until) const {
  // Nothing notifies waiters when the deadline passes, so the wait itself has to end there.
  if (deadline_) until = std::min(until, *deadline_);
  std::unique_lock<std::mutex> lock(mu_);
  ++waiters_;
  cv_.wait_until(lock, until, [&] { return err_.has_value(); });
  --waiters_;
  // Err() locks `mu_` again, so it must be free by now. The result is false only when `until` came
  // with neither a cancel nor a passed deadline.
  lock.unlock();
  return Err().has_value();
}

int Context::WaitersForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_;
}

CancelHook Context::AddCancelHook(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mu_);
  if (err_) {
    // On a context already cancelled the hook runs at once on the caller's thread, outside the
    // lock, and the empty handle has nothing to remove.
    lock.unlock();
    fn();
    return CancelHook();
  }
  HookId id = nextHook_++;
  hooks_.emplace(id, std::move(fn));
  // The handle shares ownership, so the context outlives its registered hooks' handles.
  return CancelHook(shared_from_this(), id);
}

void Context::removeCancelHook(HookId id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_.erase(id);
  }
  // A hook taken out by a concurrent cancel may still be running.
  std::lock_guard<std::mutex> running(hookRunMu_);
}

CancelHook::CancelHook(CancelHook&& other) noexcept
    : ctx_(std::move(other.ctx_)), id_(std::exchange(other.id_, 0)) {}

CancelHook& CancelHook::operator=(CancelHook&& other) noexcept {
  if (this != &other) {
    // The hook held so far is removed first; otherwise it would stay registered with no handle
    // left to remove it.
    remove();
    ctx_ = std::move(other.ctx_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelHook::~CancelHook() { remove(); }

void CancelHook::remove() {
  if (ctx_) ctx_->removeCancelHook(id_);
  ctx_.reset();
  id_ = 0;
}

}  // namespace base
