// A private temporary directory for one test.
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace testsupport {

// Makes a randomly named directory for a test, removes it with its contents on destruction, and
// reads and writes whole files in binary, so line ends stay as given.
TempDir::TempDir() {
  std::random_device rd;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  for (int i = 0; i < 100 && path_.empty() && !ec; ++i) {
    std::filesystem::path p = base / ("quorvane-test-" + std::to_string(rd()));
    // create_directory returns false without an error when the directory already exists, so
    // another number is tried; an error ends the loop and leaves path_ empty.
    if (std::filesystem::create_directory(p, ec)) path_ = p.string();
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteTestFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string ReadTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
