// Private files for the saved sign-in, and the lock file that lets one process at a time update it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "mcpclient/oauth_state.h"

namespace mcpclient {

// A lock file, or its breaker, older than this is taken as abandoned.
inline constexpr std::chrono::seconds kLockStaleAge{30};
// A temporary file of a write older than this is taken as left by a writer
// that died: no write in progress takes so long, short of a hung disk.
inline constexpr std::chrono::minutes kStaleTempAge{10};

// Replaces the file at `path` atomically with `value` in its credentials-file
// form followed by one line feed. Missing directories on the way are made
// with the permission bits 0700 (less the file-creation mask). The data goes
// to a new temporary file ".credentials-<random decimal>" in the same
// directory, which gets exactly 0600 before anything is written, is flushed
// to stable storage, closed and renamed over `path`; the temporary name is
// removed on every way out. So `path` always holds the previous file or the
// complete new one, and a failed write leaves the previous file untouched.
// After a successful write, temporary files of that pattern more than
// kStaleTempAge old (left by a process that died mid-write) are removed.
// On Windows the permission bits are not applied: the file and directories
// take the access of the per-user AppData folder they are made in, which is
// the protection there; nothing is made readable to others.
// Errors: the failing step's platform error, unchanged (platform::FileError),
// or the encoding error of MarshalOAuthState; "Quorvane credentials are too
// large to save" when the text to write, line feed included, is longer than
// the 1048576 bytes that ReadPrivateJSON accepts (checked before any
// directory or file is made).
base::Result<void> WritePrivateJSON(const std::string& path, const OAuthState& value);

// Reads the file at `path` (symbolic links followed) into `target`, reading
// at most 1 MiB and one byte more. Changes nothing on disk. Errors:
// - the platform's error, unchanged, when the path is missing (find it with
//   platform::IsNotExist), its status is unreadable, or it cannot be opened
//   or read;
// - "<path> is not a regular file" for a directory, device, pipe and the like;
// - "saved Quorvane credentials are too large" above 1048576 bytes;
// - "saved Quorvane credentials are invalid" when the bytes are not one JSON
//   value of the record's shape (see UnmarshalOAuthState); `target` may then
//   be partly filled.
base::Result<void> ReadPrivateJSON(const std::string& path, OAuthState* target);

// A held lock, given back when the guard goes out of scope, so that no way
// out of the holder's work can leave the lock to go stale. Move-only; a
// moved-from or released guard holds nothing.
class LockGuard {
 public:
  LockGuard() = default;
  explicit LockGuard(std::function<void()> release) : release_(std::move(release)) {}
  LockGuard(LockGuard&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  LockGuard& operator=(LockGuard&& other) noexcept {
    if (this != &other) {
      Release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { Release(); }

  // Gives the lock back now; later calls, and the destructor, do nothing.
  // For the lock file: removes it and ignores a failure to do so.
  void Release() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }
  bool Held() const { return release_ != nullptr; }

 private:
  std::function<void()> release_;
};

// Takes the lock that guards the file at `path` and returns its guard, which
// releases it by removing the lock file. Creates the empty lock file
// `path` + ".lock" exclusively with the permission bits 0600 (on Windows not
// applied; the lock file has the access of its folder). A lock file
// whose modification time is more than kLockStaleAge old is taken as abandoned
// and broken: under the breaker, an empty file `path` + ".lock.break" made
// the same way, the lock file's age is read again and the file removed if it
// is still stale; the breaker is removed and the creation tried again at
// once, whatever the deadline. A waiter that finds the breaker held waits
// like for a live lock (one wait is enough: the breaker is held for a look
// and a removal); a breaker more than kLockStaleAge old is removed like a stale
// lock. Otherwise the call tries again every 50 milliseconds until `timeout`
// after the call has passed (a timeout of zero or less fails at the first
// check, without waiting). When a stale lock or breaker cannot be removed
// (say a non-empty directory stands at its path), the call waits like for a
// live lock, so the deadline still ends it. Cancellation of `ctx` is noticed
// only while waiting. Errors:
// - the platform's error, unchanged, when the lock file cannot be created for
//   another reason than that it exists (a missing directory, say);
// - "timed out waiting for another Quorvane process to update the saved sign-in";
// - the context's own error (base::ErrCanceled, base::ErrDeadlineExceeded).
base::Result<LockGuard> LockFile(const base::Context::Ptr& ctx, const std::string& path,
                                 base::Duration timeout);

}  // namespace mcpclient
