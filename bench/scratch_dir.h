// A private folder for one benchmark run, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace bench {

// Made in the system's temporary folder under a fresh random name.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int i = 0; i < 100 && path_.empty() && !ec; ++i) {
      std::filesystem::path p = base / ("quorvane-bench-" + std::to_string(rd()));
      if (std::filesystem::create_directory(p, ec)) path_ = p.string();
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace bench
