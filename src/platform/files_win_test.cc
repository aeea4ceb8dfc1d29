// Tests for the Windows file layer: removing and replacing a file with the read-only attribute.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "platform/scoped_handle_win.h"
#include "platform/utf16_win.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(win::Widen(path).c_str()); }

// A remove or a replace that fails again once the read-only attribute is cleared returns the
// error of its first try, and leaves the file as it was, attribute included.
TEST(FilesWinTest, ReadOnlyFileThatCannotGoKeepsItsAttributeAndTheFirstError) {
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string busy = dir / "busy";
  const std::string fresh = dir / "new";
  testsupport::WriteTestFile(busy, "old");
  testsupport::WriteTestFile(fresh, "new");
  const std::wstring wideBusy = win::Widen(busy);
  const std::wstring wideFresh = win::Widen(fresh);
  ASSERT_TRUE(SetFileAttributesW(wideBusy.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    // Open without delete sharing: neither a remove nor a replace can take it meanwhile.
    win::ScopedHandle open(CreateFileW(wideBusy.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(open.IsValid());
    // What a first try meets. (Wine checks a deleted file's sharing before its attribute, so
    // there a remove fails for sharing and never tries twice; a replace does.)
    ASSERT_FALSE(DeleteFileW(wideBusy.c_str()));
    const DWORD removeErr = GetLastError();
    ASSERT_FALSE(MoveFileExW(wideFresh.c_str(), wideBusy.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    const DWORD renameErr = GetLastError();
    struct Case {
      const char* name;
      std::function<base::Result<void>()> op;
      std::string message;
    } cases[] = {
        {"remove", [&] { return Remove(busy); },
         "remove " + busy + ": " + win::ErrorText(removeErr)},
        {"rename", [&] { return Rename(fresh, busy); },
         "rename " + fresh + " " + busy + ": " + win::ErrorText(renameErr)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      base::Result<void> r = c.op();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.message);
      EXPECT_NE(attributesOf(busy) & FILE_ATTRIBUTE_READONLY, 0u);
    }
  }
  EXPECT_EQ(testsupport::ReadTestFile(busy), "old");
  EXPECT_EQ(testsupport::ReadTestFile(fresh), "new");
  // Let the folder go.
  SetFileAttributesW(wideBusy.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace platform
