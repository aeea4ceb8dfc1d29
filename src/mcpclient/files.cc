// Private files for the saved sign-in and the cross-process lock file.
#include "mcpclient/files.h"

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/crypto.h"
#include "platform/files.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxPrivateFileSize = 1048576;
constexpr std::string_view kTempPrefix = ".credentials-";
constexpr int kTempNameTries = 10000;
constexpr auto kLockRetryInterval = 50ms;
constexpr std::string_view kBreakerSuffix = ".break";

// Removes a path when the scope ends; the result is of no interest.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { (void)platform::Remove(path_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

bool isTempName(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() == kTempPrefix.size()) return false;
  for (char c : name.substr(kTempPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A random number for a temporary name; the names only need to differ.
base::Result<std::uint32_t> randomNumber() {
  std::array<std::uint8_t, 4> bytes{};
  base::Result<void> filled = platform::RandomBytes(bytes);
  if (!filled.has_value()) return base::Wrap("pick a temporary file name", filled.error());
  std::uint32_t n = 0;
  for (std::uint8_t b : bytes) n = (n << 8) | b;
  return n;
}

base::Result<platform::File> createTemp(const std::string& dir) {
  for (int i = 1;; ++i) {
    base::Result<std::uint32_t> n = randomNumber();
    if (!n.has_value()) return n.error();
    std::string name = std::string(kTempPrefix) + std::to_string(*n);
    base::Result<platform::File> f =
        platform::File::CreateExclusive(platform::JoinPath({dir, name}), 0600);
    if (f.has_value() || !platform::IsExist(f.error()) || i == kTempNameTries) return f;
  }
}

// The file's content: the record's credentials-file form and a line feed.
// Refused when a read would refuse it, so that nothing is saved that cannot
// be loaded again.
base::Result<std::string> fileText(const OAuthState& value) {
  base::Result<std::string> text = MarshalOAuthState(value);
  if (!text.has_value()) return text.error();
  *text += '\n';
  if (text->size() > kMaxPrivateFileSize) {
    return base::NewError("Quorvane credentials are too large to save");
  }
  return text;
}

// Makes the new file private, fills it and flushes it; it is closed on every way out.
base::Result<void> fillAndClose(platform::File f, const std::string& text) {
  if (auto r = f.Chmod(0600); !r.has_value()) return r;
  if (auto r = f.Write(text); !r.has_value()) return r;
  if (auto r = f.Sync(); !r.has_value()) return r;
  return f.Close();
}

// Temporary files of writers that died before their rename.
void removeStaleTemps(const std::string& dir) {
  base::Result<std::vector<std::string>> names = platform::ReadDirNames(dir);
  if (!names.has_value()) return;
  base::Instant now = base::Instant::Now();
  for (const std::string& name : *names) {
    if (!isTempName(name)) continue;
    std::string p = platform::JoinPath({dir, name});
    base::Result<platform::FileInfo> info = platform::Stat(p);
    if (info.has_value() && info->regular && now.Sub(info->modTime) > kStaleTempAge) {
      (void)platform::Remove(p);
    }
  }
}

// The call time plus `timeout`, kept within the clock's range; any timeout
// of zero or less gives the call time itself.
base::Clock::time_point deadlineAfter(base::Duration timeout) {
  base::Clock::time_point now = base::Clock::now();
  if (timeout <= base::Duration::zero()) return now;
  if (timeout > base::Clock::time_point::max() - now) return base::Clock::time_point::max();
  return now + timeout;
}

// Whether the entry at `path` was last modified more than the stale age ago;
// false when its status cannot be read (it has just gone, say).
bool isStale(const std::string& path) {
  base::Result<platform::FileInfo> info = platform::Stat(path);
  return info.has_value() && base::Instant::Now().Sub(info->modTime) > kLockStaleAge;
}

// Breaks the stale lock at `lockPath` under its breaker, the empty file
// `lockPath` + ".break", which is taken by exclusive creation like the lock.
// A look at the lock's age followed by a removal by name is not one step:
// another waiter may break the lock and take it anew in between, and the
// removal would then take a live lock. Under the breaker, nobody but a holder
// releasing it removes the lock file, so a second look that still finds it
// stale finds the same abandoned file. Returns whether to try the creation
// again at once; false means to wait like for a live lock: another waiter
// holds the breaker, or something that cannot be removed stands in the way,
// which a retry at once would meet again without end.
bool breakStaleLock(const std::string& lockPath) {
  const std::string breakerPath = lockPath + std::string(kBreakerSuffix);
  base::Result<platform::File> breaker = platform::File::CreateExclusive(breakerPath, 0600);
  if (!breaker.has_value()) {
    // A breaker is held from its creation to its removal just after one look
    // at the lock and at most one removal of it, never across a wait, so it
    // lives for microseconds. One past the stale age was left by a process
    // that died inside that span (or stood still there longer than a holder
    // may keep the lock, which the lock does not survive either), and nobody
    // will remove it but a waiter. Its removal by name has the shape the
    // breaker exists to avoid: two waiters that found the same stale breaker
    // may both go on to take a breaker. That needs a death inside the span,
    // then two waiters within microseconds of each other, and harms only when
    // their looks at and removals of the lock interleave too; keeping it
    // instead would shut every process out for good after that one death.
    return platform::IsExist(breaker.error()) && isStale(breakerPath) &&
           platform::Remove(breakerPath).has_value();
  }
  (void)breaker->Close();
  bool unremovable = isStale(lockPath) && !platform::Remove(lockPath).has_value();
  (void)platform::Remove(breakerPath);
  // When the lock is young again, another waiter broke and took it; the retry
  // finds that out and waits.
  return !unremovable;
}

}  // namespace

base::Result<void> WritePrivateJSON(const std::string& path, const OAuthState& value) {
  base::Result<std::string> text = fileText(value);
  if (!text.has_value()) return text.error();
  std::string dir = platform::DirName(path);
  if (auto r = platform::MkdirAll(dir, 0700); !r.has_value()) return r;
  base::Result<platform::File> tmp = createTemp(dir);
  if (!tmp.has_value()) return tmp.error();
  std::string tmpName = tmp->Name();
  RemoveOnExit removeTemp(tmpName);
  if (auto r = fillAndClose(std::move(*tmp), *text); !r.has_value()) return r;
  if (auto r = platform::Rename(tmpName, path); !r.has_value()) return r;
  removeStaleTemps(dir);
  return base::Ok();
}

base::Result<void> ReadPrivateJSON(const std::string& path, OAuthState* target) {
  base::Result<platform::FileInfo> info = platform::Stat(path);
  if (!info.has_value()) return info.error();
  if (!info->regular) return base::NewError(path + " is not a regular file");
  base::Result<platform::File> f = platform::File::Open(path);
  if (!f.has_value()) return f.error();
  base::Result<std::string> data = f->ReadAtMost(kMaxPrivateFileSize + 1);
  if (!data.has_value()) return data.error();
  if (data->size() > kMaxPrivateFileSize) {
    return base::NewError("saved Quorvane credentials are too large");
  }
  // The fixed message is all a user sees; the decoder's cause stays
  // reachable for whoever needs to know more.
  if (auto r = UnmarshalOAuthState(*data, target); !r.has_value()) {
    return base::WrapWithMessage("saved Quorvane credentials are invalid", r.error());
  }
  return base::Ok();
}

base::Result<LockGuard> LockFile(const base::Context::Ptr& ctx, const std::string& path,
                                 base::Duration timeout) {
  const std::string lockPath = path + ".lock";
  const base::Clock::time_point deadline = deadlineAfter(timeout);
  for (;;) {
    base::Result<platform::File> f = platform::File::CreateExclusive(lockPath, 0600);
    if (f.has_value()) {
      (void)f->Close();
      return LockGuard([lockPath] { (void)platform::Remove(lockPath); });
    }
    if (!platform::IsExist(f.error())) return f.error();
    if (isStale(lockPath) && breakStaleLock(lockPath)) continue;
    if (base::Clock::now() >= deadline) {
      return base::NewError(
          "timed out waiting for another Quorvane process to update the saved sign-in");
    }
    if (ctx->WaitUntil(base::Clock::now() + kLockRetryInterval)) return *ctx->Err();
  }
}

}  // namespace mcpclient
