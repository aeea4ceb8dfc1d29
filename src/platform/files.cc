// Files and directories, the part that is the same on every system: file errors and path text.
#include "platform/files.h"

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

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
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
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(e);
  }
  return joined.empty() ? "" : CleanPath(joined);
}

}  // namespace platform
