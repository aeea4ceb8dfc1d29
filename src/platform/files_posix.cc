// Files and directories on POSIX systems: system calls, errno, and the configuration directory
// from XDG, HOME or the user database.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/strings.h"
#include "platform/error_text_posix.h"
#include "platform/scoped_handle_posix.h"

namespace platform {

// Carries out the file operations with system calls and turns a failed one into a FileError
// through fileError, which takes the kind from kindOf and the reason from posix::ErrorText. The
// path functions work by name, while a File works on the descriptor in its Impl. Open and
// CreateExclusive make that Impl and Close drops it, after which the File operations fail with
// EBADF. UserConfigDir tries the environment first and asks the account lookup only when that
// names no folder.
const PathStyle kNativePathStyle = PathStyle::kPosix;

namespace {

// The most a user database entry may take: far beyond any real one.
constexpr std::size_t kMaxPasswdEntry = 1 << 20;

// ENOTEMPTY counts as kExists because something already there is in the way, so IsExist is also
// true for removing a full directory. ENOTDIR and EISDIR have no kind of their own and become
// kOther; only the reason text tells them apart.
FileErrorKind kindOf(int err) {
  switch (err) {
    case ENOENT: return FileErrorKind::kNotFound;
    case EEXIST:
    case ENOTEMPTY: return FileErrorKind::kExists;
    case EACCES:
    case EPERM: return FileErrorKind::kPermission;
    default: return FileErrorKind::kOther;
  }
}

base::Error fileError(std::string op, const std::string& path, int err, std::string newPath = {}) {
  return base::MakeError<FileError>(std::move(op), path, std::move(newPath), kindOf(err),
                                    posix::ErrorText(err));
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  // The mask drops the file type and the set-id and sticky bits: a regular file with mode 0100640
  // gives 0640.
  info.perm = static_cast<std::uint32_t>(st.st_mode & 0777);
#ifdef __APPLE__
  const struct timespec& mtime = st.st_mtimespec;
#else
  const struct timespec& mtime = st.st_mtim;  // POSIX.1-2008
#endif
  info.modTime = base::Instant::FromUnix(mtime.tv_sec, mtime.tv_nsec);
  return info;
}

// A failed status call gives false, the same as a path that is no directory.
bool isDirectory(const std::string& path, bool followLinks) {
  struct stat st;
  int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fileError("stat", path, errno);
  return infoOf(st);
}

base::Result<void> MkdirAll(const std::string& path, std::uint32_t perm) {
  struct stat st;
  // A failure here is not reported, whatever its cause: the mkdir below meets the same obstacle
  // and supplies the error.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return fileError("mkdir", path, ENOTDIR);
  }
  // Make the parent first: the path up to the separator before the last element.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "a/b/c/" the trailing slash is skipped, end is 5 and start becomes 4, so the parent is
  // "a/b".
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  // A start of 0 means a relative path of one element, and 1 a name directly under "/"; neither
  // has a parent to make. The recursion ends there or at the first ancestor that exists.
  if (start > 1) {
    base::Result<void> parent = MkdirAll(path.substr(0, start - 1), perm);
    if (!parent.has_value()) return parent;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(perm)) != 0) {
    // Saved because isDirectory makes a system call that can overwrite errno.
    int err = errno;
    // Someone else may have made it meanwhile.
    if (isDirectory(path, false)) return base::Ok();
    return fileError("mkdir", path, err);
  }
  return base::Ok();
}

base::Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fileError("rename", from, errno, to);
  return base::Ok();
}

base::Result<void> Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return base::Ok();
  // Kept before rmdir sets errno anew, since either of the two errors may be the one to report.
  int unlinkErr = errno;
  if (::rmdir(path.c_str()) == 0) return base::Ok();
  int rmdirErr = errno;
  // Systems disagree on what unlink says for a directory, but rmdir of a
  // non-directory always says ENOTDIR: then unlink's error is the real one.
  return fileError("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
}

base::Result<void> SetModTime(const std::string& path, const base::Instant& modTime) {
  // utimensat takes the access time first and the modification time second. UTIME_OMIT leaves the
  // access time alone, and tv_sec is then ignored.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modTime.Unix());
  times[1].tv_nsec = modTime.Nanosecond();
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fileError("chtimes", path, errno);
  return base::Ok();
}

base::Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  posix::ScopedDir dir(::opendir(path.c_str()));
  if (!dir.IsValid()) return fileError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call because a successful call leaves an older value standing.
    errno = 0;
    struct dirent* entry = ::readdir(dir.Get());
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int err = errno;
  if (err != 0) return fileError("readdirent", path, err);
  return names;
}

std::optional<std::string> AccountFolder() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, so 1024 bytes are the start then. The size
  // must be above zero, or the doubling below would never grow it.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  for (;;) {
    int err = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    if (err == EINTR) continue;
    // A user database entry larger than the system's hint: grow, within reason.
    if (err == ERANGE && buf.size() < kMaxPasswdEntry) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into buf, so the text is copied out before buf goes away.
    return std::string(found->pw_dir);
  }
}

std::optional<std::string> UserConfigDir(const EnvLookup& env, const AccountFolderLookup& account) {
#if defined(__APPLE__)
  constexpr char kUnderHome[] = "/Library/Application Support";
#else
  constexpr char kUnderHome[] = "/.config";
  std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
  // An empty or relative value fails this test and counts as unset; an absolute one is returned as
  // it stands, without a check that it exists.
  if (xdg && xdg->starts_with('/')) return xdg;
#endif
  std::optional<std::string> home = env("HOME");
  if (home && !base::IsBlank(*home)) return *home + kUnderHome;
  // The environment was trimmed away: the account's own home, if it is there.
  home = account();
  if (!home || base::IsBlank(*home)) return std::nullopt;
  // Unlike HOME, which is taken at its word, the recorded home must exist: an account may have an
  // entry for a folder that was never made.
  base::Result<FileInfo> info = Stat(*home);
  if (!info.has_value() || !info->directory) return std::nullopt;
  return *home + kUnderHome;
}

struct File::Impl {
  posix::ScopedFd fd;
};

void File::ImplDeleter::operator()(Impl* impl) const { delete impl; }

base::Result<File> File::Open(const std::string& path) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs this process executes. A directory opens here
    // without error; reading it is what fails.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileError("open", path, errno);
  return File(ImplPtr(new Impl{posix::ScopedFd(fd)}), path);
}

base::Result<File> File::CreateExclusive(const std::string& path, std::uint32_t perm) {
  int fd;
  do {
    // O_EXCL makes the check for the name and the creation one step, so two processes cannot both
    // succeed. A symbolic link at the name also gives EEXIST, even when its target is missing.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileError("open", path, errno);
  return File(ImplPtr(new Impl{posix::ScopedFd(fd)}), path);
}

base::Result<void> File::Chmod(std::uint32_t perm) {
  if (!IsOpen()) return fileError("chmod", path_, EBADF);
  // Works on the open file, not the name, so a rename in between does not redirect it. The
  // file-creation mask plays no part.
  if (::fchmod(impl_->fd.Get(), static_cast<mode_t>(perm)) != 0) {
    return fileError("chmod", path_, errno);
  }
  return base::Ok();
}

base::Result<void> File::Write(std::string_view data) {
  if (!IsOpen()) return fileError("write", path_, EBADF);
  // write may take only part of the data, so the loop goes on with what is left. On an error, the
  // part written before it stays in the file.
  while (!data.empty()) {
    ssize_t n = ::write(impl_->fd.Get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("write", path_, errno);
    // No progress without an error would repeat forever, so it is reported as an I/O error.
    if (n == 0) return fileError("write", path_, EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

// Reading starts at the file's current position, so a second call goes on where the first stopped.
// A limit of 0 gives an empty string without a system call, and an error discards what this call
// had read.
base::Result<std::string> File::ReadAtMost(std::size_t limit) {
  if (!IsOpen()) return fileError("read", path_, EBADF);
  std::string out;
  char buf[64 * 1024];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(impl_->fd.Get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("read", path_, errno);
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

base::Result<void> File::Sync() {
  if (!IsOpen()) return fileError("sync", path_, EBADF);
  if (::fsync(impl_->fd.Get()) != 0) return fileError("sync", path_, errno);
  return base::Ok();
}

base::Result<void> File::Close() {
  if (!IsOpen()) return fileError("close", path_, EBADF);
  // The descriptor is released from its owner first, so that resetting impl_ does not close it and
  // the close below can report its result. IsOpen is false from the reset on, while Name keeps
  // working.
  const int fd = impl_->fd.Release();
  impl_.reset();
  // The descriptor is gone even when close reports an error, so never retry.
  if (::close(fd) != 0) return fileError("close", path_, errno);
  return base::Ok();
}

}  // namespace platform
