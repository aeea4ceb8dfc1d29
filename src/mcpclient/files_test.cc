// Tests for the private credentials file and the lock file, on a real temporary directory.
#include "mcpclient/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/files.h"
#include "tests/support/file_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace mcpclient {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::ReadTestFile;
using testsupport::TempDir;
using testsupport::WriteTestFile;

constexpr char kTooLarge[] = "saved Quorvane credentials are too large";
constexpr char kInvalid[] = "saved Quorvane credentials are invalid";
// Ages just past and just short of the one that makes a lock stale.
constexpr std::chrono::seconds kStale = kLockStaleAge + 1s, kYoung = kLockStaleAge - 1s;
constexpr char kTimedOut[] =
    "timed out waiting for another Quorvane process to update the saved sign-in";

OAuthState sampleState() {
  OAuthState s;
  s.MCPURL = "https://mcp.quorvane.example/mcp";
  s.ClientID = "client-1";
  s.TokenEndpoint = "https://auth.quorvane.example/token";
  s.RevocationEndpoint = "https://auth.quorvane.example/revoke?x=1&y=2";
  s.AccessToken = "access-1";
  s.RefreshToken = "refresh-1";
  s.ExpiresAt = base::Instant::Now().Add(3600s);
  return s;
}

// Everything under a directory: each entry's kind, bits, time and content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto st = e.symlink_status();
    std::string desc = std::to_string(static_cast<int>(st.type())) + " " +
                       std::to_string(static_cast<unsigned>(st.permissions()));
    if (st.type() == fs::file_type::symlink) {
      desc += " -> " + fs::read_symlink(e.path()).string();
    } else {
      desc += " " + std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
      if (st.type() == fs::file_type::regular) desc += " " + ReadTestFile(e.path().string());
    }
    out[e.path().string()] = desc;
  }
  return out;
}

std::vector<std::string> tempNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".credentials-")) names.push_back(name);
  }
  return names;
}

std::uint32_t permOf(const std::string& path) {
  base::Result<platform::FileInfo> info = platform::Stat(path);
  EXPECT_TRUE(info.has_value()) << path;
  return info.has_value() ? info->perm : 0;
}

void ageBy(const std::string& path, std::chrono::seconds age) {
  base::Instant then = base::Instant::Now().Add(-std::chrono::nanoseconds(age));
  ASSERT_TRUE(platform::SetModTime(path, then).has_value()) << path;
}

class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
  TempDir dir_;
};

TEST_F(PrivateFilesTest, WriteThenReadGivesAnEqualRecord) {
  std::string path = dir_ / "credentials.json";
  OAuthState s = sampleState();
  s.ExpiresAt = base::Instant::FromUnix(s.ExpiresAt.Unix(), 123456789);
  ASSERT_TRUE(WritePrivateJSON(path, s).has_value());

  base::Result<std::string> text = MarshalOAuthState(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(ReadTestFile(path), *text + "\n");
  EXPECT_NE(ReadTestFile(path).find("?x=1\\u0026y=2"), std::string::npos);
  if (testsupport::HasPermissionBits()) {
    EXPECT_EQ(permOf(path), 0600u);
  }

  OAuthState back;
  ASSERT_TRUE(ReadPrivateJSON(path, &back).has_value());
  EXPECT_EQ(back, s);
  EXPECT_TRUE(tempNames(dir_.Path()).empty());
}

TEST_F(PrivateFilesTest, WriteMakesMissingDirectoriesPrivate) {
  std::string path = dir_ / "config/quorvane-mcp/credentials.json";
  ASSERT_TRUE(WritePrivateJSON(path, sampleState()).has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "config/quorvane-mcp"));
  if (!testsupport::HasPermissionBits()) return;
  // 0700 less the file-creation mask, which never takes the owner's bits here.
  EXPECT_EQ(permOf(dir_ / "config") & 0077, 0u);
  EXPECT_EQ(permOf(dir_ / "config/quorvane-mcp") & 0077, 0u);
  EXPECT_EQ(permOf(path), 0600u);

  // Existing directories keep their bits.
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  ASSERT_TRUE(WritePrivateJSON(dir_ / "open/credentials.json", sampleState()).has_value());
  EXPECT_EQ(permOf(dir_ / "open"), 0755u);
}

TEST_F(PrivateFilesTest, WriteReplacesThePreviousFileWithAPrivateOne) {
  std::string path = dir_ / "credentials.json";
  WriteTestFile(path, "old and readable by all");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  OAuthState s = sampleState();
  s.RevocationEndpoint.clear();
  ASSERT_TRUE(WritePrivateJSON(path, s).has_value());
  if (testsupport::HasPermissionBits()) {
    EXPECT_EQ(permOf(path), 0600u);
  }
  EXPECT_EQ(ReadTestFile(path).find("revocation_endpoint"), std::string::npos);
  OAuthState back;
  ASSERT_TRUE(ReadPrivateJSON(path, &back).has_value());
  EXPECT_EQ(back, s);
  EXPECT_TRUE(tempNames(dir_.Path()).empty());
}

TEST_F(PrivateFilesTest, FailedWritesLeaveThePreviousStateAndNoTemporaryFile) {
  std::string path = dir_ / "credentials.json";
  ASSERT_TRUE(WritePrivateJSON(path, sampleState()).has_value());
  fs::create_directories(dir_ / "taken/inside");
  WriteTestFile(dir_ / "plain-file", "x");
  auto before = snapshot(dir_.Path());

  // Encoding fails before anything is made.
  OAuthState unwritable = sampleState();
  unwritable.ExpiresAt = base::Instant::ParseRFC3339("9999-12-31T23:59:59Z")->Add(1s);
  base::Result<void> r = WritePrivateJSON(path, unwritable);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "encode expires_at: year outside of range [0,9999]");

  // The rename fails: a directory stands at the path.
  r = WritePrivateJSON(dir_ / "taken", sampleState());
  ASSERT_FALSE(r.has_value());
  const platform::FileError* fe = base::As<platform::FileError>(r.error());
  ASSERT_NE(fe, nullptr) << r.error().Message();
  EXPECT_EQ(fe->Op(), "rename");
  EXPECT_EQ(fe->NewPath(), dir_ / "taken");

  // The directory cannot be made: a file stands on the way.
  r = WritePrivateJSON(dir_ / "plain-file/sub/credentials.json", sampleState());
  ASSERT_FALSE(r.has_value());
  fe = base::As<platform::FileError>(r.error());
  ASSERT_NE(fe, nullptr) << r.error().Message();
  EXPECT_EQ(fe->Op(), "mkdir");

  EXPECT_EQ(snapshot(dir_.Path()), before);
  EXPECT_TRUE(tempNames(dir_.Path()).empty());
}

// The largest file that a read accepts is written; anything larger is
// refused before a directory or file is made, so that nothing is saved that
// could not be loaded again.
TEST_F(PrivateFilesTest, WriteRefusesWhatAReadWouldRefuse) {
  std::string path = dir_ / "credentials.json";
  OAuthState s = sampleState();
  s.AccessToken.clear();
  // A whole second: the length of the written expiry does not vary.
  s.ExpiresAt = base::Instant::FromUnix(s.ExpiresAt.Unix(), 0);
  const std::size_t rest = MarshalOAuthState(s)->size() + 1;
  s.AccessToken.assign(1048576 - rest, 'a');
  ASSERT_TRUE(WritePrivateJSON(path, s).has_value());
  EXPECT_EQ(fs::file_size(path), 1048576u);
  OAuthState back;
  ASSERT_TRUE(ReadPrivateJSON(path, &back).has_value());
  EXPECT_EQ(back, s);

  auto before = snapshot(dir_.Path());
  struct Case {
    const char* name;
    std::string accessToken;
  } cases[] = {
      {"one byte over", std::string(1048577 - rest, 'a')},
      // Each < is written as \u003c: 200 KiB of them make a file of 1.2 MB.
      {"a token that grows when escaped", std::string(200 * 1024, '<')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthState large = s;
    large.AccessToken = c.accessToken;
    for (const std::string& target : {path, dir_ / "new/credentials.json"}) {
      base::Result<void> r = WritePrivateJSON(target, large);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), "Quorvane credentials are too large to save");
    }
  }
  EXPECT_EQ(snapshot(dir_.Path()), before) << "the old file is kept and nothing is made";
}

TEST_F(PrivateFilesTest, WriteRemovesTemporaryFilesThatDiedLongAgo) {
  std::string path = dir_ / "credentials.json";
  WriteTestFile(dir_ / ".credentials-111", "dead writer");
  WriteTestFile(dir_ / ".credentials-222", "writer at work");
  WriteTestFile(dir_ / ".credentials-backup", "not ours");
  ageBy(dir_ / ".credentials-111", kStaleTempAge + 1min);
  ageBy(dir_ / ".credentials-backup", kStaleTempAge + 1min);

  ASSERT_TRUE(WritePrivateJSON(path, sampleState()).has_value());
  std::vector<std::string> left = tempNames(dir_.Path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".credentials-222", ".credentials-backup"}));
}

TEST_F(PrivateFilesTest, ReadGivesTheRecordOrAFixedMessageAndChangesNothing) {
  const OAuthState sample = sampleState();
  const OAuthState empty;  // what {} and null give: an incomplete record
  const std::string valid = *MarshalOAuthState(sample);
  auto padded = [](std::string json, std::size_t size) {
    json.resize(size, ' ');
    return json;
  };
  struct Case {
    const char* name;
    std::string content;
    const char* want;                    // nullptr: reads without error
    const OAuthState* record = nullptr;  // what a read without error gives
  };
  const Case cases[] = {
      {"corrupt", "{\"mcp_url\": nope}", kInvalid},
      {"truncated", valid.substr(0, valid.size() / 2), kInvalid},
      {"empty", "", kInvalid},
      {"white space only", " \n", kInvalid},
      {"two values", valid + valid, kInvalid},
      {"array", "[]", kInvalid},
      {"string", "\"credentials\"", kInvalid},
      {"wrong-typed member", "{\"access_token\": 5}", kInvalid},
      {"expires_at not a date-time", "{\"expires_at\": \"soon\"}", kInvalid},
      {"expires_at a number", "{\"expires_at\": 1740830405}", kInvalid},
      {"exactly 1048576 bytes", padded(valid, 1048576), nullptr, &sample},
      {"exactly 1048576 bytes of bad JSON", std::string(1048576, 'x'), kInvalid},
      {"1048577 bytes", padded(valid, 1048577), kTooLarge},
      {"3 MiB", padded(valid, 3 << 20), kTooLarge},
      {"empty object", "{}", nullptr, &empty},
      {"null", "null", nullptr, &empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / "credentials.json";
    WriteTestFile(path, c.content);
    auto before = snapshot(dir_.Path());
    OAuthState s;
    base::Result<void> r = ReadPrivateJSON(path, &s);
    if (c.want == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(s, *c.record);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.want);
      // The decoder's own account stays reachable behind the fixed text.
      if (c.want == std::string_view(kInvalid)) {
        ASSERT_NE(r.error().Node()->Cause(), nullptr);
        EXPECT_FALSE(r.error().Node()->Cause()->Message().empty());
      }
    }
    EXPECT_EQ(snapshot(dir_.Path()), before);
  }
}

TEST_F(PrivateFilesTest, ReadFollowsLinksAndRefusesWhatIsNotAFile) {
  OAuthState s = sampleState();
  ASSERT_TRUE(WritePrivateJSON(dir_ / "real.json", s).has_value());
  fs::create_directories(dir_ / "dir/inside");
  const bool links = testsupport::MakeTestSymlink(dir_ / "real.json", dir_ / "link-file") &&
                     testsupport::MakeTestSymlink(dir_ / "dir", dir_ / "link-dir", true) &&
                     testsupport::MakeTestSymlink(dir_ / "nowhere", dir_ / "dangling");
  auto before = snapshot(dir_.Path());

  OAuthState back;
  ASSERT_TRUE(ReadPrivateJSON(dir_ / (links ? "link-file" : "real.json"), &back).has_value());
  EXPECT_EQ(back, s);

  std::vector<std::string> dirs{"dir"}, missing{"missing.json"};
  if (links) {
    dirs.push_back("link-dir");
    missing.push_back("dangling");
  }
  for (const std::string& name : dirs) {
    SCOPED_TRACE(name);
    OAuthState t;
    base::Result<void> r = ReadPrivateJSON(dir_ / name, &t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), (dir_ / name) + " is not a regular file");
  }
  for (const std::string& name : missing) {
    SCOPED_TRACE(name);
    OAuthState t;
    base::Result<void> r = ReadPrivateJSON(dir_ / name, &t);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(platform::IsNotExist(r.error()));
    testsupport::ExpectSystemMessage(r.error(), "stat " + (dir_ / name),
                                     "no such file or directory");
  }
  EXPECT_EQ(snapshot(dir_.Path()), before);
}

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

  // A context that is done already: any wait would end with its error.
  static base::Context::Ptr cancelled() {
    auto ctx = base::Context::WithCancel(base::Context::Background());
    ctx->Cancel();
    return ctx;
  }

  // The lock is not taken but waited for: a done context ends the wait with
  // its error, and a short deadline with the time-out; the lock stays.
  void expectTheCallerWaits(std::chrono::milliseconds deadline = 120ms) {
    base::Result<LockGuard> r = LockFile(cancelled(), path_, 30s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled())) << r.error().Message();
    r = LockFile(base::Context::Background(), path_, deadline);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), kTimedOut);
    EXPECT_TRUE(fs::exists(lock_));
  }

  TempDir dir_;
  std::string path_ = dir_ / "credentials.json";
  std::string lock_ = path_ + ".lock";
  std::string breaker_ = lock_ + ".break";
};

TEST_F(LockFileTest, FreeLockIsTakenAtOnceAndReleased) {
  // Even a cancelled context does not keep the call from taking a free lock.
  base::Result<LockGuard> release = LockFile(cancelled(), path_, 10s);
  ASSERT_TRUE(release.has_value()) << release.error().Message();
  base::Result<platform::FileInfo> info = platform::Stat(lock_);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->regular);
  EXPECT_EQ(info->size, 0);
  if (testsupport::HasPermissionBits()) {
    EXPECT_EQ(info->perm, 0600u);
  }
  EXPECT_FALSE(fs::exists(path_));

  release->Release();
  EXPECT_FALSE(fs::exists(lock_));
  base::Result<LockGuard> again = LockFile(cancelled(), path_, 0s);
  ASSERT_TRUE(again.has_value());
  again->Release();
}

// The guard gives the lock back exactly once: at the end of its scope, or at
// Release, whichever comes first; a second release must not remove a lock
// that somebody else has taken since.
TEST_F(LockFileTest, GuardReleasesOnceWhereverItGoes) {
  {
    base::Result<LockGuard> scoped = LockFile(cancelled(), path_, 0s);
    ASSERT_TRUE(scoped.has_value());
    EXPECT_TRUE(fs::exists(lock_));
  }
  EXPECT_FALSE(fs::exists(lock_));

  base::Result<LockGuard> first = LockFile(cancelled(), path_, 0s);
  ASSERT_TRUE(first.has_value());
  LockGuard moved = std::move(*first);
  EXPECT_FALSE(first->Held());
  EXPECT_TRUE(moved.Held());
  moved.Release();
  EXPECT_FALSE(fs::exists(lock_));

  base::Result<LockGuard> other = LockFile(cancelled(), path_, 0s);
  ASSERT_TRUE(other.has_value());
  moved.Release();
  moved = LockGuard();
  { LockGuard emptied = std::move(*first); }
  EXPECT_TRUE(fs::exists(lock_));
  other->Release();
  EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(LockFileTest, HeldLockTimesOutAtTheFirstCheckWithoutTimeLeft) {
  base::Result<LockGuard> held = LockFile(base::Context::Background(), path_, 10s);
  ASSERT_TRUE(held.has_value());
  for (base::Duration timeout : {base::Duration(0s), base::Duration(-5s)}) {
    SCOPED_TRACE(timeout.count());
    // With a cancelled context, a wait would give the context's error instead.
    base::Result<LockGuard> r = LockFile(cancelled(), path_, timeout);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), kTimedOut);
  }
  EXPECT_TRUE(fs::exists(lock_));
  held->Release();
}

TEST_F(LockFileTest, HeldLockTimesOutAfterWaiting) {
  base::Result<LockGuard> held = LockFile(base::Context::Background(), path_, 10s);
  ASSERT_TRUE(held.has_value());
  auto start = base::Clock::now();
  base::Result<LockGuard> r = LockFile(base::Context::Background(), path_, 200ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), kTimedOut);
  EXPECT_GE(base::Clock::now() - start, 200ms);
  held->Release();
}

TEST_F(LockFileTest, StaleLockIsBrokenAtOnceEvenPastTheDeadline) {
  EXPECT_EQ(kLockStaleAge, 30s) << "other copies of the program break a lock this old";
  WriteTestFile(lock_, "");
  ageBy(lock_, kStale);
  base::Result<LockGuard> r = LockFile(cancelled(), path_, -1s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  base::Result<platform::FileInfo> info = platform::Stat(lock_);
  ASSERT_TRUE(info.has_value());
  EXPECT_LT(base::Instant::Now().Sub(info->modTime), kLockStaleAge);
  r->Release();
  EXPECT_FALSE(fs::exists(lock_));
  EXPECT_FALSE(fs::exists(breaker_));

  // An empty directory at the lock path is stale alike, and removable.
  fs::create_directory(lock_);
  ageBy(lock_, kStale);
  r = LockFile(cancelled(), path_, 0s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  r->Release();
}

TEST_F(LockFileTest, YoungOrFutureLocksMakeTheCallerWait) {
  for (auto age : {kYoung, -3600s}) {
    SCOPED_TRACE(age.count());
    WriteTestFile(lock_, "");
    ageBy(lock_, age);
    expectTheCallerWaits();
  }
}

// A breaker left behind by a process that died while it broke a stale lock
// is abandoned like the lock once it is as old, and then broken alike.
TEST_F(LockFileTest, StaleBreakerIsRemovedAndTheLockTaken) {
  WriteTestFile(lock_, "");
  ageBy(lock_, kStale);
  WriteTestFile(breaker_, "");
  ageBy(breaker_, kStale);
  base::Result<LockGuard> r = LockFile(cancelled(), path_, -1s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(fs::exists(breaker_));
  base::Result<platform::FileInfo> info = platform::Stat(lock_);
  ASSERT_TRUE(info.has_value());
  EXPECT_LT(base::Instant::Now().Sub(info->modTime), kLockStaleAge);
  r->Release();
  EXPECT_FALSE(fs::exists(lock_));
}

// Another waiter is breaking the stale lock: the caller waits for it, and
// takes the lock once the breaker is gone.
TEST_F(LockFileTest, HeldBreakerMakesTheCallerWait) {
  WriteTestFile(lock_, "");
  ageBy(lock_, kStale);
  for (auto age : {0s, kYoung, -3600s}) {
    SCOPED_TRACE(age.count());
    WriteTestFile(breaker_, "");
    ageBy(breaker_, age);
    expectTheCallerWaits();
    EXPECT_TRUE(fs::exists(breaker_));
  }
  // The breaker goes once the caller waits, which it does only after finding
  // the breaker held.
  auto ctx = base::Context::WithCancel(base::Context::Background());
  bool sawWaiter = false;
  std::thread breaker([&] {
    sawWaiter = Eventually([&] { return ctx->WaitersForTesting() > 0; }, 10s);
    (void)platform::Remove(breaker_);
  });
  base::Result<LockGuard> r = LockFile(ctx, path_, 60s);
  breaker.join();
  EXPECT_TRUE(sawWaiter);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(fs::exists(breaker_));
  r->Release();
}

TEST_F(LockFileTest, UnremovableStaleEntryEndsAtTheDeadline) {
  // A stale lock that cannot be removed, and one whose stale breaker cannot be.
  for (const std::string& blocked : {lock_, breaker_}) {
    SCOPED_TRACE(blocked);
    fs::remove_all(lock_);
    fs::remove_all(breaker_);
    WriteTestFile(lock_, "");
    fs::remove(blocked);
    fs::create_directories(blocked + "/inside");
    ageBy(lock_, kStale);
    ageBy(blocked, kStale);
    // Not retried at once without end: the call waits like for a live lock,
    // and its deadline ends it, even one already past.
    expectTheCallerWaits(150ms);
    base::Result<LockGuard> r = LockFile(base::Context::Background(), path_, 0s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), kTimedOut);
    EXPECT_TRUE(fs::exists(blocked + "/inside"));
    // A breaker taken to look at the lock again is given back.
    EXPECT_EQ(fs::exists(breaker_), blocked == breaker_);
  }
}

TEST_F(LockFileTest, CancellationEndsTheWait) {
  base::Result<LockGuard> held = LockFile(base::Context::Background(), path_, 10s);
  ASSERT_TRUE(held.has_value());

  // Cancelled once the call waits, not before: a context cancelled already
  // would end it at the first look.
  auto ctx = base::Context::WithCancel(base::Context::Background());
  bool sawWaiter = false;
  std::thread canceller([&] {
    sawWaiter = Eventually([&] { return ctx->WaitersForTesting() > 0; }, 10s);
    ctx->Cancel();
  });
  base::Result<LockGuard> r = LockFile(ctx, path_, 60s);
  canceller.join();
  EXPECT_TRUE(sawWaiter);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled())) << r.error().Message();

  auto timed = base::Context::WithTimeout(base::Context::Background(), 120ms);
  r = LockFile(timed, path_, 60s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded())) << r.error().Message();
  EXPECT_TRUE(fs::exists(lock_));
  held->Release();
}

// The holder lets go once the caller waits, which it does only after finding
// the lock held; the caller has the lock only after that.
TEST_F(LockFileTest, LockReleasedWhileWaitingIsTaken) {
  base::Result<LockGuard> held = LockFile(base::Context::Background(), path_, 10s);
  ASSERT_TRUE(held.has_value());
  auto ctx = base::Context::WithCancel(base::Context::Background());
  bool sawWaiter = false;
  std::atomic<bool> released{false};
  std::thread releaser([&, guard = std::move(*held)]() mutable {
    sawWaiter = Eventually([&] { return ctx->WaitersForTesting() > 0; }, 10s);
    released = true;
    guard.Release();
  });
  base::Result<LockGuard> r = LockFile(ctx, path_, 60s);
  const bool takenAfterRelease = released;
  releaser.join();
  EXPECT_TRUE(sawWaiter);
  EXPECT_TRUE(takenAfterRelease) << "taken while another held it";
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(fs::exists(lock_));
  r->Release();
  EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(LockFileTest, MissingDirectoryFailsAtOnce) {
  std::string path = dir_ / "missing/credentials.json";
  base::Result<LockGuard> r = LockFile(cancelled(), path, 10s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::IsNotExist(r.error())) << r.error().Message();
  testsupport::ExpectSystemMessage(r.error(), "open " + path + ".lock",
                                   "no such file or directory");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace mcpclient
