// Files and directories: what private files and lock files need, with the system's own error texts.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"
#include "base/result.h"
#include "platform/process_env.h"

namespace platform {

// Permission bits (0600, 0700) are POSIX's. On Windows they are not applied:
// files and directories take the access control list of the directory they
// are made in, and the protection of private files is the per-user AppData
// folder they live in. Nothing is made readable to others there either.

// What a failed file operation means, as far as callers need to tell.
enum class FileErrorKind {
  kOther,
  kNotFound,    // a name on the path does not exist
  kExists,      // the name exists already (also: a directory is not empty)
  kPermission,  // access denied
};

// The error of one file-system operation, rendered "<op> <path>: <reason>"
// ("open /home/a/x.json: no such file or directory"), or for a rename
// "rename <path> <newPath>: <reason>". The reason is the system's own text
// with its first letter in lower case. Find it with base::As<FileError>.
class FileError : public base::ErrorNode {
 public:
  FileError(std::string op, std::string path, std::string newPath, FileErrorKind kind,
            std::string reason);

  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  const std::string& NewPath() const { return newPath_; }  // empty except for a rename
  FileErrorKind Kind() const { return kind_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string op_, path_, newPath_;
  FileErrorKind kind_;
  std::string reason_;
};

// True when `e`, or an error it wraps, is a FileError of kind kNotFound.
bool IsNotExist(const base::Error& e);
// True when `e`, or an error it wraps, is a FileError of kind kExists.
bool IsExist(const base::Error& e);

struct FileInfo {
  bool regular = false;    // a regular file
  bool directory = false;  // a directory
  std::int64_t size = 0;
  std::uint32_t perm = 0;  // permission bits, 0777 at most; on Windows not a measure of access
  base::Instant modTime;   // last modification, in UTC
};

// Status of `path`, following symbolic links ("stat" errors).
base::Result<FileInfo> Stat(const std::string& path);

// Creates directory `path` and every missing parent, each new one with the
// permission bits `perm` less the process's file-creation mask (on Windows
// `perm` is not applied; see the top of this file). Existing directories are
// left as they are; an existing non-directory on the way fails ("mkdir"
// errors).
base::Result<void> MkdirAll(const std::string& path, std::uint32_t perm);

// Renames `from` to `to`, replacing a file at `to` in one atomic step
// ("rename" errors).
base::Result<void> Rename(const std::string& from, const std::string& to);

// Removes the file or empty directory at `path` ("remove" errors).
base::Result<void> Remove(const std::string& path);

// Sets the modification time of `path`, following symbolic links; the
// access time is left alone ("chtimes" errors).
base::Result<void> SetModTime(const std::string& path, const base::Instant& modTime);

// The names in directory `path`, without "." and "..", in no set order
// ("open" or "readdirent" errors).
base::Result<std::vector<std::string>> ReadDirNames(const std::string& path);

// The folder that the system itself records for the user's account,
// whatever the environment says: on Windows the roaming application-data
// known folder (the one %AppData% names in a full environment), elsewhere
// the account's home folder from the user database. Nothing when the system
// gives none. Code that needs it takes one of these, so tests can hand in a
// made-up account.
using AccountFolderLookup = std::function<std::optional<std::string>()>;

// The account folder of the user running this process.
std::optional<std::string> AccountFolder();

// The user's configuration directory, from the environment that `env` reads
// (LookupEnv for the process's own): on Linux and other POSIX systems
// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config
// when HOME is set and not blank; on macOS $HOME/Library/Application
// Support; on Windows the directory that %AppData% names, when not blank.
// When the environment names none (MCP clients may start a program with
// hardly any variables), the folder that `account` gives instead: on Windows
// that folder, when not blank; elsewhere ".config" (macOS: "Library/
// Application Support") under the account's home, when that is not blank
// and is an existing directory. Nothing when neither knows one.
std::optional<std::string> UserConfigDir(const EnvLookup& env, const AccountFolderLookup& account);

// How a system writes paths. POSIX: '/' separates elements. Windows: '\'
// separates them and '/' is read as one too; a path may begin with a volume,
// a drive ("C:") or a network share ("\\host\share"), and a path cleaned
// or joined there is written with '\'.
enum class PathStyle { kPosix, kWindows };
// The style of the system the program runs on.
extern const PathStyle kNativePathStyle;

// Paths as text, by lexical rules alone; the file system is not consulted.
// CleanPath gives the shortest equivalent path: separators not doubled, no
// "." elements, ".." resolved against a preceding element, no trailing
// separator except for the root; "." for an empty result (after a bare
// drive, "C:.").
std::string CleanPath(std::string_view path, PathStyle style = kNativePathStyle);
// Everything but the last element, cleaned; "." when there is no directory part.
std::string DirName(std::string_view path, PathStyle style = kNativePathStyle);
// The non-empty elements joined by the separator and cleaned; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> elements,
                     PathStyle style = kNativePathStyle);

// An open file. Operations fail with a FileError naming the file. The
// destructor closes a file that is still open and ignores the result, so a
// file is released on every way out; call Close to see the result.
class File {
 public:
  File() = default;
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() = default;

  // Opens an existing file for reading ("open" errors).
  static base::Result<File> Open(const std::string& path);

  // Creates a new file for writing with the permission bits `perm` less the
  // file-creation mask (on Windows `perm` is not applied). Never opens an
  // existing file: an existing name fails with kind kExists ("open" errors).
  static base::Result<File> CreateExclusive(const std::string& path, std::uint32_t perm);

  const std::string& Name() const { return path_; }
  bool IsOpen() const { return impl_ != nullptr; }

  // Sets the permission bits to exactly `perm`, whatever the mask ("chmod").
  // On Windows the bits are not applied.
  base::Result<void> Chmod(std::uint32_t perm);
  // Writes all of `data` ("write").
  base::Result<void> Write(std::string_view data);
  // Reads until the end of the file or until `limit` bytes ("read").
  base::Result<std::string> ReadAtMost(std::size_t limit);
  // Flushes the file's data to stable storage ("sync").
  base::Result<void> Sync();
  // Closes the file; it is closed even when this fails ("close").
  base::Result<void> Close();

 private:
  // The system's handle in an owner of that system's kind, defined with the
  // deleter in files_posix.cc and files_win.cc; null once closed.
  struct Impl;
  struct ImplDeleter {
    void operator()(Impl* impl) const;
  };
  using ImplPtr = std::unique_ptr<Impl, ImplDeleter>;

  File(ImplPtr impl, std::string path) : impl_(std::move(impl)), path_(std::move(path)) {}

  ImplPtr impl_;
  std::string path_;
};

}  // namespace platform
