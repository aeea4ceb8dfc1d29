// Files and directories on Windows: wide-character paths, handles, and %AppData% (else the roaming
// application-data known folder) as the configuration directory.
#include "platform/files.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>

#include "base/strings.h"
#include "platform/scoped_handle_win.h"
#include "platform/utf16_win.h"

namespace platform {

const PathStyle kNativePathStyle = PathStyle::kWindows;

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01; Unix time starts 11644473600 s later.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochOffsetSeconds = 11'644'473'600;

FileErrorKind kindOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return FileErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY: return FileErrorKind::kExists;
    case ERROR_ACCESS_DENIED: return FileErrorKind::kPermission;
    default: return FileErrorKind::kOther;
  }
}

base::Error fileError(std::string op, const std::string& path, DWORD err,
                      std::string newPath = {}) {
  return base::MakeError<FileError>(std::move(op), path, std::move(newPath), kindOf(err),
                                    win::ErrorText(err));
}

base::Error lastError(std::string op, const std::string& path, std::string newPath = {}) {
  return fileError(std::move(op), path, GetLastError(), std::move(newPath));
}

base::Instant instantOf(const FILETIME& ft) {
  std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return base::Instant::FromUnix(ticks / kTicksPerSecond - kEpochOffsetSeconds,
                                 (ticks % kTicksPerSecond) * 100);
}

// Every share mode: a file we hold open can still be read, replaced or removed by others, as
// on POSIX systems, so a reader never blocks a writer's rename.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` (a file or a directory) to read its attributes, following symbolic links.
HANDLE openForAttributes(const std::string& path, DWORD access) {
  return CreateFileW(win::Widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether something stands at `path`, even a file being deleted.
bool nameTaken(const std::string& path) {
  if (GetFileAttributesW(win::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD err = GetLastError();
  return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Runs `op` on `path` again with the read-only attribute cleared, when its first try failed with
// `err` for access and the attribute is set: that attribute keeps a file from being removed or
// replaced here, where POSIX systems remove and replace a file without write permission in a
// writable directory. True when the second try succeeds; otherwise the attribute is put back.
template <class Op>
bool retryWithoutReadOnly(const std::wstring& path, DWORD err, Op op) {
  if (err != ERROR_ACCESS_DENIED) return false;
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY) == 0) return false;
  if (!SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return false;
  if (op()) return true;
  SetFileAttributesW(path.c_str(), attrs);
  return false;
}

}  // namespace

base::Result<FileInfo> Stat(const std::string& path) {
  // The attributes by name hold no handle, which would keep a file that another process deletes
  // meanwhile in "delete pending" and make its name unusable until closed. A symbolic link is
  // opened, so that the status is its target's.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return lastError("stat", path);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    win::ScopedHandle h(openForAttributes(path, 0));
    BY_HANDLE_FILE_INFORMATION bhfi;
    if (!h.IsValid() || !GetFileInformationByHandle(h.Get(), &bhfi)) return lastError("stat", path);
    data = {bhfi.dwFileAttributes, bhfi.ftCreationTime, bhfi.ftLastAccessTime,
            bhfi.ftLastWriteTime,  bhfi.nFileSizeHigh,  bhfi.nFileSizeLow};
  }
  FileInfo info;
  info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                        data.nFileSizeLow);
  // What the read-only attribute allows, in the bits' terms.
  info.perm = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (info.directory) info.perm |= 0111;
  info.modTime = instantOf(data.ftLastWriteTime);
  return info;
}

base::Result<void> MkdirAll(const std::string& path, std::uint32_t perm) {
  if (base::Result<FileInfo> st = Stat(path); st.has_value()) {
    if (st->directory) return base::Ok();
    return fileError("mkdir", path, ERROR_DIRECTORY);
  }
  // Make the parent first: the path up to the separator before the last element.
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  if (start > 1) {
    base::Result<void> parent = MkdirAll(path.substr(0, start - 1), perm);
    if (!parent.has_value()) return parent;
  }
  if (!CreateDirectoryW(win::Widen(path).c_str(), nullptr)) {
    DWORD err = GetLastError();
    // Someone else may have made it meanwhile.
    if (base::Result<FileInfo> st = Stat(path); st.has_value() && st->directory) {
      return base::Ok();
    }
    return fileError("mkdir", path, err);
  }
  return base::Ok();
}

base::Result<void> Rename(const std::string& from, const std::string& to) {
  const std::wstring wideFrom = win::Widen(from);
  const std::wstring wideTo = win::Widen(to);
  // Write-through: the rename is on disk when the call returns, as the data before it is.
  auto move = [&] {
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  };
  if (move()) return base::Ok();
  const DWORD err = GetLastError();
  // The file that takes the place of a read-only one keeps its own attributes.
  if (retryWithoutReadOnly(wideTo, err, move)) return base::Ok();
  return fileError("rename", from, err, to);
}

base::Result<void> Remove(const std::string& path) {
  std::wstring wide = win::Widen(path);
  if (DeleteFileW(wide.c_str())) return base::Ok();
  DWORD deleteErr = GetLastError();
  if (RemoveDirectoryW(wide.c_str())) return base::Ok();
  DWORD rmdirErr = GetLastError();
  // Report the error of the call that fits what stands at the path.
  DWORD attrs = GetFileAttributesW(wide.c_str());
  bool directory = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD err = directory ? rmdirErr : deleteErr;
  auto remove = [&] {
    return (directory ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) != FALSE;
  };
  if (retryWithoutReadOnly(wide, err, remove)) return base::Ok();
  return fileError("remove", path, err);
}

base::Result<void> SetModTime(const std::string& path, const base::Instant& modTime) {
  std::int64_t seconds = modTime.Unix() + kEpochOffsetSeconds;
  if (seconds < 0 || seconds > INT64_MAX / kTicksPerSecond - 1) {
    return fileError("chtimes", path, ERROR_INVALID_PARAMETER);
  }
  std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds * kTicksPerSecond + modTime.Nanosecond() / 100);
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  win::ScopedHandle h(openForAttributes(path, FILE_WRITE_ATTRIBUTES));
  if (!h.IsValid()) return lastError("chtimes", path);
  if (!SetFileTime(h.Get(), nullptr, nullptr, &ft)) return lastError("chtimes", path);
  return base::Ok();
}

base::Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  WIN32_FIND_DATAW found;
  win::ScopedFind search(FindFirstFileW(win::Widen(path + "\\*").c_str(), &found));
  if (!search.IsValid()) {
    DWORD err = GetLastError();
    // A drive's root may hold nothing at all, not even "." and "..".
    if (err == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return fileError("open", path, err);
  }
  std::vector<std::string> names;
  DWORD err = ERROR_NO_MORE_FILES;
  do {
    std::string name = win::Narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(search.Get(), &found) || (err = GetLastError()) != ERROR_NO_MORE_FILES);
  if (err != ERROR_NO_MORE_FILES) return fileError("readdirent", path, err);
  return names;
}

std::optional<std::string> AccountFolder() {
  // Looked up only when the environment lacks %AppData%: shell32 is loaded at start anyway (for
  // the command line), but ole32, which frees the answer, is not, and a start with a full
  // environment does not pay for it.
  win::ScopedModule shell32(LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  win::ScopedModule ole32(LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!shell32.IsValid() || !ole32.IsValid()) return std::nullopt;
  auto getPath = reinterpret_cast<decltype(&SHGetKnownFolderPath)>(
      reinterpret_cast<void*>(GetProcAddress(shell32.Get(), "SHGetKnownFolderPath")));
  auto freeMemory = reinterpret_cast<decltype(&CoTaskMemFree)>(
      reinterpret_cast<void*>(GetProcAddress(ole32.Get(), "CoTaskMemFree")));
  if (getPath == nullptr || freeMemory == nullptr) return std::nullopt;
  PWSTR path = nullptr;
  HRESULT hr = getPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path != nullptr) folder = win::Narrow(path);
  // The answer's memory is the caller's to free, on failure too.
  freeMemory(path);
  return folder;
}

std::optional<std::string> UserConfigDir(const EnvLookup& env, const AccountFolderLookup& account) {
  std::optional<std::string> appData = env("AppData");
  if (appData && !base::IsBlank(*appData)) return appData;
  // The environment was trimmed away: the known folder that %AppData% names otherwise.
  appData = account();
  if (!appData || base::IsBlank(*appData)) return std::nullopt;
  return appData;
}

struct File::Impl {
  win::ScopedHandle handle;
};

void File::ImplDeleter::operator()(Impl* impl) const { delete impl; }

base::Result<File> File::Open(const std::string& path) {
  HANDLE h = CreateFileW(win::Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
  return File(ImplPtr(new Impl{win::ScopedHandle(h)}), path);
}

base::Result<File> File::CreateExclusive(const std::string& path, std::uint32_t /*perm*/) {
  // CREATE_NEW: the system fails when the name exists, in the same step that creates it.
  HANDLE h = CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A directory at the name, or a file whose deletion waits for its last handle to close,
    // answers "access denied"; the name is taken all the same.
    if (err == ERROR_ACCESS_DENIED && nameTaken(path)) err = ERROR_FILE_EXISTS;
    return fileError("open", path, err);
  }
  return File(ImplPtr(new Impl{win::ScopedHandle(h)}), path);
}

base::Result<void> File::Chmod(std::uint32_t /*perm*/) {
  if (!IsOpen()) return fileError("chmod", path_, ERROR_INVALID_HANDLE);
  return base::Ok();
}

base::Result<void> File::Write(std::string_view data) {
  if (!IsOpen()) return fileError("write", path_, ERROR_INVALID_HANDLE);
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(impl_->handle.Get(), data.data(), chunk, &written, nullptr)) {
      return lastError("write", path_);
    }
    if (written == 0) return fileError("write", path_, ERROR_WRITE_FAULT);
    data.remove_prefix(written);
  }
  return base::Ok();
}

base::Result<std::string> File::ReadAtMost(std::size_t limit) {
  if (!IsOpen()) return fileError("read", path_, ERROR_INVALID_HANDLE);
  std::string out;
  char buf[64 * 1024];
  while (out.size() < limit) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit - out.size()));
    DWORD got = 0;
    if (!ReadFile(impl_->handle.Get(), buf, want, &got, nullptr)) {
      return lastError("read", path_);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

base::Result<void> File::Sync() {
  if (!IsOpen()) return fileError("sync", path_, ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(impl_->handle.Get())) return lastError("sync", path_);
  return base::Ok();
}

base::Result<void> File::Close() {
  if (!IsOpen()) return fileError("close", path_, ERROR_INVALID_HANDLE);
  HANDLE h = impl_->handle.Release();
  impl_.reset();
  // The handle is gone even when closing reports an error, so never retry.
  if (!CloseHandle(h)) return lastError("close", path_);
  return base::Ok();
}

}  // namespace platform
