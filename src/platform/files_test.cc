// Tests for the file layer against a real temporary directory.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/support/file_checks.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ExpectSystemMessage;
using testsupport::HasPermissionBits;
using testsupport::MakeTestSymlink;
using testsupport::ReadTestFile;
using testsupport::WriteTestFile;

// Runs the file layer against a fresh temporary directory for each FilesTest case, and the path
// functions on plain text with both path styles. The file tests mostly prepare files with the test
// helpers or std::filesystem, call the platform function, and then look at the result from
// outside. Failures are checked by kind through expectFileError and, where the wording matters, by
// message. Checks of permission bits or links are skipped where the system does not offer them.
class FilesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test builds its paths on an
  // empty directory name.
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

  std::string path(std::string_view name) const { return dir_ / name; }

  testsupport::TempDir dir_;
};

// Accepts a Result of any value type. A fatal assertion here returns from this helper only; the
// calling test runs on.
template <class T>
void expectFileError(const base::Result<T>& r, FileErrorKind kind) {
  ASSERT_FALSE(r.has_value());
  const FileError* fe = base::As<FileError>(r.error());
  ASSERT_NE(fe, nullptr) << r.error().Message();
  EXPECT_EQ(fe->Kind(), kind) << r.error().Message();
}

TEST_F(FilesTest, StatFollowsLinksAndReportsKindSizeAndTime) {
  WriteTestFile(path("f"), "hello");
  fs::create_directory(path("d"));
  // When the first link cannot be made, the second is not tried and the test goes on with the
  // plain names alone.
  const bool links = MakeTestSymlink(path("f"), path("link-f")) &&
                     MakeTestSymlink(path("d"), path("link-d"), true);
  std::vector<std::string> files{"f"}, dirs{"d"};
  if (links) {
    files.push_back("link-f");
    dirs.push_back("link-d");
  }

  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    base::Result<FileInfo> info = Stat(path(name));
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->regular);
    EXPECT_FALSE(info->directory);
    // "hello" has 5 bytes. Through "link-f" the size must still be 5, the target's and not the
    // link's own.
    EXPECT_EQ(info->size, 5);
    // The absolute value also accepts a file time slightly ahead of the clock read here.
    auto age = base::Instant::Now().Sub(info->modTime);
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
  }
  for (const std::string& name : dirs) {
    SCOPED_TRACE(name);
    base::Result<FileInfo> info = Stat(path(name));
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->regular);
    EXPECT_TRUE(info->directory);
  }
}

TEST_F(FilesTest, MissingPathsAreNotFound) {
  // The target is never created, so the link exists but following it finds nothing.
  const bool links = MakeTestSymlink(path("nowhere"), path("dangling"));
  base::Result<FileInfo> r = Stat(path("missing"));
  expectFileError(r, FileErrorKind::kNotFound);
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_FALSE(IsExist(r.error()));
  // Wrapping adds context around the error; the FileError inside must still be found.
  EXPECT_TRUE(IsNotExist(base::Wrap("load", r.error())));
  ExpectSystemMessage(r.error(), "stat " + path("missing"), "no such file or directory");

  if (links) expectFileError(Stat(path("dangling")), FileErrorKind::kNotFound);
  expectFileError(File::Open(path("missing")), FileErrorKind::kNotFound);
  expectFileError(Remove(path("missing")), FileErrorKind::kNotFound);
  expectFileError(Rename(path("missing"), path("x")), FileErrorKind::kNotFound);
  expectFileError(ReadDirNames(path("missing")), FileErrorKind::kNotFound);
  expectFileError(SetModTime(path("missing"), base::Instant::Now()), FileErrorKind::kNotFound);
  // The missing name is the parent directory: creating a file does not create the directories
  // above it.
  expectFileError(File::CreateExclusive(path("missing/f"), 0600), FileErrorKind::kNotFound);
  // The text matches a real error, but there is no FileError inside, so the answer is false: the
  // kind decides, not the wording.
  EXPECT_FALSE(IsNotExist(base::NewError("stat x: no such file or directory")));
}

TEST_F(FilesTest, MkdirAllCreatesEveryMissingParent) {
  // The trailing slash must not pass for an empty last element; on POSIX the directories are made
  // in the order "a", "a/b", "a/b/c/".
  std::string deep = path("a/b/c/");
  ASSERT_TRUE(MkdirAll(deep, 0700).has_value());
  for (const char* name : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(name);
    base::Result<FileInfo> info = Stat(path(name));
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->directory);
    if (HasPermissionBits()) {
      // Only the bits of group and others are checked. 0700 has none of them and a mask can only
      // take bits away, so this holds under any mask.
      EXPECT_EQ(info->perm & 0077, 0u);
    }
  }
  // Existing directories are left as they are.
  if (HasPermissionBits()) {
    // This makes "a" 0750, different from the 0700 passed below, so that a call which reset an
    // existing directory's bits would show.
    fs::permissions(path("a"),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  EXPECT_TRUE(MkdirAll(path("a/b"), 0700).has_value());
  EXPECT_TRUE(MkdirAll(dir_.Path(), 0700).has_value());
  if (HasPermissionBits()) {
    EXPECT_EQ(Stat(path("a"))->perm, 0750u);
  }
}

TEST_F(FilesTest, MkdirAllRefusesAFileOnTheWay) {
  WriteTestFile(path("file"), "x");
  base::Result<void> self = MkdirAll(path("file"), 0700);
  ASSERT_FALSE(self.has_value());
  ExpectSystemMessage(self.error(), "mkdir " + path("file"), "not a directory");
  // On POSIX the walk up stops at "file", which exists and is no directory, so the error names
  // that path and not the deeper one asked for. Only the error's type is checked here.
  base::Result<void> below = MkdirAll(path("file/sub/deeper"), 0700);
  ASSERT_FALSE(below.has_value());
  EXPECT_NE(base::As<FileError>(below.error()), nullptr);
}

TEST_F(FilesTest, CreateExclusiveNeverOpensAnExistingFile) {
  WriteTestFile(path("taken"), "keep");
  base::Result<File> r = File::CreateExclusive(path("taken"), 0600);
  expectFileError(r, FileErrorKind::kExists);
  EXPECT_TRUE(IsExist(r.error()));
  ExpectSystemMessage(r.error(), "open " + path("taken"), "file exists");
  // The old content shows that the refused call did not truncate the file either.
  EXPECT_EQ(ReadTestFile(path("taken")), "keep");
}

TEST_F(FilesTest, WriteSyncCloseAndReadBack) {
  base::Result<File> created = File::CreateExclusive(path("f"), 0600);
  ASSERT_TRUE(created.has_value());
  // File can be moved but not copied, so the open file passes from the Result to f.
  File f = std::move(*created);
  EXPECT_EQ(f.Name(), path("f"));
  // 0640 adds a group bit that the creation with 0600 could not have set, so the check after
  // closing proves that Chmod took effect.
  ASSERT_TRUE(f.Chmod(0640).has_value());
  ASSERT_TRUE(f.Write("0123456789").has_value());
  // Empty data is a success on an open file, though the same File refuses a write once closed.
  ASSERT_TRUE(f.Write("").has_value());
  ASSERT_TRUE(f.Sync().has_value());
  ASSERT_TRUE(f.Close().has_value());
  EXPECT_FALSE(f.IsOpen());
  // A second Close is an error and not a silent success; the object stays usable enough to say so.
  EXPECT_FALSE(f.Close().has_value());
  EXPECT_FALSE(f.Write("x").has_value());
  if (HasPermissionBits()) {
    EXPECT_EQ(Stat(path("f"))->perm, 0640u);
  }

  struct Case {
    std::size_t limit;
    const char* want;
  };
  // The file holds 10 bytes, so the limits cover nothing, a part, the exact size, one more and far
  // more. Each case opens the file anew because reading moves the position.
  for (const Case& c : {Case{0, ""}, Case{3, "012"}, Case{10, "0123456789"}, Case{11, "0123456789"},
                        Case{1 << 20, "0123456789"}}) {
    SCOPED_TRACE(c.limit);
    base::Result<File> opened = File::Open(path("f"));
    ASSERT_TRUE(opened.has_value());
    base::Result<std::string> got = opened->ReadAtMost(c.limit);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(FilesTest, ReadAtMostStopsAtTheLimitOfALargeFile) {
  // With the tail the file has 307204 bytes, several times the 64 KiB buffer of the POSIX reader,
  // so one read call cannot fetch it.
  std::string big(300 * 1024, 'x');
  big += "tail";
  WriteTestFile(path("big"), big);
  base::Result<File> f = File::Open(path("big"));
  ASSERT_TRUE(f.has_value());
  // The limit is 204801 bytes: with full reads on POSIX, three buffers of 65536 and a last request
  // for 8193. A reader that only stopped at buffer boundaries would miss it.
  base::Result<std::string> head = f->ReadAtMost(200 * 1024 + 1);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->size(), 200u * 1024 + 1);
  // This goes on from the position the first call left. The limit is larger than the remaining
  // 102403 bytes, so the end of the file stops it, and the two sizes add up only if nothing was
  // skipped or read twice.
  base::Result<std::string> rest = f->ReadAtMost(big.size());
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(head->size() + rest->size(), big.size());
}

TEST_F(FilesTest, ReadingADirectoryFails) {
  fs::create_directory(path("d"));
  base::Result<File> f = File::Open(path("d"));
  // Windows refuses to open a directory as a file at all; POSIX systems refuse to read it.
  if (testsupport::OnWindows()) {
    ASSERT_FALSE(f.has_value());
    ExpectSystemMessage(f.error(), "open " + path("d"), "");
    return;
  }
  ASSERT_TRUE(f.has_value());
  base::Result<std::string> r = f->ReadAtMost(10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "read " + path("d") + ": is a directory");
}

TEST_F(FilesTest, RenameReplacesAFileButNotADirectory) {
  WriteTestFile(path("new"), "new");
  WriteTestFile(path("old"), "old");
  ASSERT_TRUE(Rename(path("new"), path("old")).has_value());
  EXPECT_FALSE(fs::exists(path("new")));
  EXPECT_EQ(ReadTestFile(path("old")), "new");

  // The inner directory keeps "dir" from being empty, so there is something that a replacing
  // rename would destroy.
  fs::create_directories(path("dir/inside"));
  base::Result<void> r = Rename(path("old"), path("dir"));
  ASSERT_FALSE(r.has_value());
  const FileError* fe = base::As<FileError>(r.error());
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->Op(), "rename");
  EXPECT_EQ(fe->NewPath(), path("dir"));
  ExpectSystemMessage(r.error(), "rename " + path("old") + " " + path("dir"), "is a directory");
  // A failed rename must leave the source where it was.
  EXPECT_TRUE(fs::exists(path("old")));
}

TEST_F(FilesTest, RemoveTakesFilesAndEmptyDirectories) {
  WriteTestFile(path("f"), "x");
  fs::create_directory(path("empty"));
  fs::create_directories(path("full/x"));
  EXPECT_TRUE(Remove(path("f")).has_value());
  EXPECT_TRUE(Remove(path("empty")).has_value());
  EXPECT_FALSE(fs::exists(path("f")));
  EXPECT_FALSE(fs::exists(path("empty")));
  base::Result<void> r = Remove(path("full"));
  // On POSIX the error comes from rmdir, whose ENOTEMPTY maps to kExists; unlink's complaint about
  // a directory would give another kind and text.
  expectFileError(r, FileErrorKind::kExists);
  ExpectSystemMessage(r.error(), "remove " + path("full"), "directory not empty");
}

// A file without write permission (on Windows: with the read-only attribute) in a writable
// directory is removed, and replaced by a rename, as POSIX systems do; the file that takes its
// place keeps its own permission. (Wine's rename replaces such a file as it stands; Windows
// refuses while the attribute is set.)
TEST_F(FilesTest, FilesWithoutWritePermissionAreRemovedAndReplaced) {
  auto readOnly = [](const std::string& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Confirms the setup: if the write bits were still there, the rest of the test would prove
    // nothing.
    EXPECT_EQ(Stat(p)->perm & 0222, 0u);
  };
  WriteTestFile(path("gone"), "x");
  readOnly(path("gone"));
  base::Result<void> removed = Remove(path("gone"));
  ASSERT_TRUE(removed.has_value()) << removed.error().Message();
  EXPECT_FALSE(fs::exists(path("gone")));

  WriteTestFile(path("old"), "old");
  readOnly(path("old"));
  WriteTestFile(path("new"), "new");
  base::Result<void> renamed = Rename(path("new"), path("old"));
  ASSERT_TRUE(renamed.has_value()) << renamed.error().Message();
  EXPECT_FALSE(fs::exists(path("new")));
  EXPECT_EQ(ReadTestFile(path("old")), "new");
  // The permission belongs to the file that was moved in, not to the name, so the owner's write
  // bit is back.
  EXPECT_NE(Stat(path("old"))->perm & 0200, 0u);
}

TEST_F(FilesTest, SetModTimeMovesTheClockOfAFile) {
  WriteTestFile(path("f"), "x");
  // The fraction is a quarter of a second, so a time cut to whole seconds would fail the Equal
  // below.
  base::Instant past = base::Instant::FromUnix(base::Instant::Now().Unix() - 31, 250000000);
  ASSERT_TRUE(SetModTime(path("f"), past).has_value());
  EXPECT_TRUE(Stat(path("f"))->modTime.Equal(past));
  // One hour after a time 31 seconds ago lies 3569 seconds ahead, which shows that a file's time
  // may also be set beyond the present.
  base::Instant future = past.Add(std::chrono::hours(1));
  ASSERT_TRUE(SetModTime(path("f"), future).has_value());
  EXPECT_TRUE(Stat(path("f"))->modTime.Equal(future));
}

TEST_F(FilesTest, ReadDirNamesListsEntries) {
  WriteTestFile(path("a"), "");
  WriteTestFile(path(".hidden"), "");
  fs::create_directory(path("sub"));
  base::Result<std::vector<std::string>> names = ReadDirNames(dir_.Path());
  ASSERT_TRUE(names.has_value());
  // The directory gives its names in no set order. After sorting, ".hidden" comes first because
  // '.' precedes the letters, and the exact comparison also proves that "." and ".." were left
  // out.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "sub"}));
}

// One input and its expected text, shared by the CleanPath and DirName tables.
struct PathCase {
  const char* in;
  const char* want;
};

TEST(PathTextTest, CleanPath) {
  // In "../../x/../y" both leading ".." stay because nothing precedes them to cancel, while the
  // later one removes "x". In "/../a" the path is rooted, so ".." is dropped at the root.
  // Backslashes and "C:" are ordinary characters in this style.
  const PathCase posix[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b", "a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/", "a/b"},
      {"a/b/..", "a"},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"./a/", "a"},
      {"a/../b/./c//", "b/c"},
      {"../../x/../y", "../../y"},
      {"a\\b", "a\\b"},
      {"C:/x", "C:/x"},
  };
  for (const auto& [in, want] : posix) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CleanPath(in, PathStyle::kPosix), want);
  }
  // Either slash separates; drives and shares stay in front of the root.
  const PathCase windows[] = {
      {"", "."},
      {"a/b\\c", "a\\b\\c"},
      {"C:\\Users\\ann\\AppData\\Roaming\\", "C:\\Users\\ann\\AppData\\Roaming"},
      {"C:/Users//ann/./x/../y", "C:\\Users\\ann\\y"},
      {"C:\\..\\..", "C:\\"},
      {"C:", "C:."},
      {"C:a\\..", "C:."},
      {"c:..\\a", "c:..\\a"},
      {"\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {"//host/share", "\\\\host\\share"},
      {"\\\\host", "\\host"},
      {"\\a\\..\\..\\b", "\\b"},
      {"1:\\x", "1:\\x"},
  };
  // "\\host" has no share and so no volume; its two separators shrink to one root. "1:" is no
  // drive since 1 is not a letter, and stays as an ordinary element. "C:a\.." empties the part
  // after the drive and gives "C:.", the drive's current directory, which differs from the root
  // "C:\".
  for (const auto& [in, want] : windows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CleanPath(in, PathStyle::kWindows), want);
  }
}

TEST(PathTextTest, DirName) {
  // What follows the last separator is cut before cleaning. In "a/b/" that is nothing, so the
  // answer is "a/b" and not "a"; "/c/q/../x.json" is cut to "/c/q/../", which cleans to "/c".
  const PathCase posix[] = {
      {"", "."},
      {"credentials.json", "."},
      {"a/b", "a"},
      {"a/b/", "a/b"},
      {"/a", "/"},
      {"/", "/"},
      {"a//b", "a"},
      {"./x", "."},
      {"/c/q/../x.json", "/c"},
      {"a\\b", "."},
  };
  for (const auto& [in, want] : posix) {
    SCOPED_TRACE(in);
    EXPECT_EQ(DirName(in, PathStyle::kPosix), want);
  }
  // The cut never reaches into the volume. "C:x.json" leaves nothing after the drive, hence "C:.";
  // a bare share comes back as it is, without a "." added, and a file directly on a share keeps
  // the separator of the share's root.
  const PathCase windows[] = {
      {"credentials.json", "."},
      {"C:\\Users\\ann\\q\\credentials.json", "C:\\Users\\ann\\q"},
      {"C:/Users/ann/q/credentials.json", "C:\\Users\\ann\\q"},
      {"C:\\x.json", "C:\\"},
      {"C:x.json", "C:."},
      {"\\\\host\\share\\x.json", "\\\\host\\share\\"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"a/b\\c", "a\\b"},
  };
  for (const auto& [in, want] : windows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(DirName(in, PathStyle::kWindows), want);
  }
}

TEST(PathTextTest, JoinPath) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    PathStyle style;
    const char* want;
  };
  // Empty elements add no separator, so "", "a", "", "b/" join to "a/b/" and clean to "a/b". When
  // all are empty the result is "", not the "." that CleanPath gives for empty text. "C:" followed
  // by "a" gets no separator and stays relative to the drive, whereas "C:\" gets one that cleaning
  // then merges.
  const Case cases[] = {
      {{"/home/u/.config", "quorvane-mcp", "credentials.json"},
       PathStyle::kPosix,
       "/home/u/.config/quorvane-mcp/credentials.json"},
      {{".config/", "quorvane-mcp", "credentials.json"},
       PathStyle::kPosix,
       ".config/quorvane-mcp/credentials.json"},
      {{"", "a", "", "b/"}, PathStyle::kPosix, "a/b"},
      {{"", ""}, PathStyle::kPosix, ""},
      {{"/"}, PathStyle::kPosix, "/"},
      {{"C:\\Users\\ann\\AppData\\Roaming", "quorvane-mcp", "credentials.json"},
       PathStyle::kWindows,
       "C:\\Users\\ann\\AppData\\Roaming\\quorvane-mcp\\credentials.json"},
      {{"C:/Users/ann/AppData/Roaming/", "quorvane-mcp", "credentials.json"},
       PathStyle::kWindows,
       "C:\\Users\\ann\\AppData\\Roaming\\quorvane-mcp\\credentials.json"},
      {{".config", "quorvane-mcp", "credentials.json"},
       PathStyle::kWindows,
       ".config\\quorvane-mcp\\credentials.json"},
      {{"C:", "a"}, PathStyle::kWindows, "C:a"},
      {{"C:\\", "a"}, PathStyle::kWindows, "C:\\a"},
      {{"", ""}, PathStyle::kWindows, ""},
  };
  for (const Case& c : cases) {
    // The expected text labels the case, because the elements are a list; the two cases that
    // expect "" share an empty label.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JoinPath(c.elements, c.style), c.want);
  }
}

}  // namespace
}  // namespace platform
