// Files and directories, the part that is the same on every system: file errors and path text.
#include "platform/files.h"

#include <algorithm>
#include <vector>

namespace platform {
namespace {

std::string render(const std::string& op, const std::string& path, const std::string& newPath,
                   const std::string& reason) {
  std::string msg = op + " " + path;
  if (!newPath.empty()) msg += " " + newPath;
  return msg + ": " + reason;
}

bool hasKind(const base::Error& e, FileErrorKind kind) {
  const FileError* fe = base::As<FileError>(e);
  return fe != nullptr && fe->Kind() == kind;
}

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the volume that begins `path`: a drive "C:" or a share
// "\\host\share" on Windows; nothing on POSIX systems.
std::size_t volumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() < 3 || !isSeparator(path[0], style) || !isSeparator(path[1], style) ||
      isSeparator(path[2], style)) {
    return 0;
  }
  std::size_t host = 2;
  while (host < path.size() && !isSeparator(path[host], style)) ++host;
  std::size_t share = host + 1;
  while (share < path.size() && !isSeparator(path[share], style)) ++share;
  return share > host + 1 ? share : 0;  // "\\host" alone is no volume
}

// `s` with every separator written as the style writes it.
std::string separatorsOf(std::string_view s, PathStyle style) {
  std::string out(s);
  if (style == PathStyle::kWindows) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The cleaned form of a path without its volume.
std::string cleanElements(std::string_view path, PathStyle style) {
  const bool rooted = isSeparator(path[0], style);
  const char sep = style == PathStyle::kWindows ? '\\' : '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && !isSeparator(path[j], style)) ++j;
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem != "..") {
      parts.push_back(elem);
    } else if (!parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!rooted) {
      parts.push_back(elem);  // a leading ".." of a relative path stays
    }
  }
  std::string out = rooted ? std::string(1, sep) : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

}  // namespace

FileError::FileError(std::string op, std::string path, std::string newPath, FileErrorKind kind,
                     std::string reason)
    : base::ErrorNode(render(op, path, newPath, reason), nullptr),
      op_(std::move(op)),
      path_(std::move(path)),
      newPath_(std::move(newPath)),
      kind_(kind),
      reason_(std::move(reason)) {}

bool IsNotExist(const base::Error& e) { return hasKind(e, FileErrorKind::kNotFound); }
bool IsExist(const base::Error& e) { return hasKind(e, FileErrorKind::kExists); }

std::string CleanPath(std::string_view path, PathStyle style) {
  std::size_t vol = volumeLength(path, style);
  std::string volume = separatorsOf(path.substr(0, vol), style);
  std::string_view rest = path.substr(vol);
  if (rest.empty()) {
    if (vol > 2) return volume;  // a share: "\\host\share"
    return volume + ".";         // "" gives ".", a bare drive "C:."
  }
  return volume + cleanElements(rest, style);
}

std::string DirName(std::string_view path, PathStyle style) {
  std::size_t vol = volumeLength(path, style);
  std::size_t i = path.size();
  while (i > vol && !isSeparator(path[i - 1], style)) --i;
  std::string dir = CleanPath(path.substr(vol, i - vol), style);
  if (dir == "." && vol > 2) return separatorsOf(path.substr(0, vol), style);
  return separatorsOf(path.substr(0, vol), style) + dir;
}

std::string JoinPath(std::initializer_list<std::string_view> elements, PathStyle style) {
  const char sep = style == PathStyle::kWindows ? '\\' : '/';
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    // After a bare drive the next element stays relative to that drive's directory: "C:a".
    bool bareDrive = style == PathStyle::kWindows && joined.size() == 2 && joined[1] == ':';
    if (!joined.empty() && !bareDrive) joined += sep;
    joined.append(e);
  }
  return joined.empty() ? "" : CleanPath(joined, style);
}

}  // namespace platform
