// A private temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// Made in the system's temporary directory under a fresh random name.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& Path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Replaces the file at `path` with `data`.
void WriteTestFile(const std::string& path, std::string_view data);
// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadTestFile(const std::string& path);

}  // namespace testsupport
