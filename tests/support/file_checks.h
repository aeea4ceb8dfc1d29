// Checks on file-system behaviour that shows the system through: symbolic links and error texts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tests/support/system.h"

namespace testsupport {

// Makes a symbolic link at `link` to `target`. False when the system cannot: Wine has no
// symbolic links, and Windows lets only some users make them. On POSIX systems it must work, and
// a failure there fails the test.
inline bool MakeTestSymlink(const std::string& target, const std::string& link,
                            bool directory = false) {
  std::error_code ec;
  if (directory) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  if (ec && !OnWindows()) ADD_FAILURE() << "symlink " << link << ": " << ec.message();
  return !ec;
}

// Checks that `e` reads "<head>: <reason>". The reason is the system's own text: on POSIX
// systems it must be `posixReason` exactly; Windows words its texts differently between
// releases, and Wine differently again, so there any reason is taken.
inline void ExpectSystemMessage(const base::Error& e, const std::string& head,
                                std::string_view posixReason) {
  if (!OnWindows()) {
    EXPECT_EQ(e.Message(), head + ": " + std::string(posixReason));
    return;
  }
  EXPECT_EQ(e.Message().rfind(head + ": ", 0), 0u) << e.Message();
  EXPECT_GT(e.Message().size(), head.size() + 2) << e.Message();
}

// Whether files carry POSIX permission bits. Windows has none: the per-user AppData folder
// keeps private files private there.
inline bool HasPermissionBits() { return !OnWindows(); }

}  // namespace testsupport
