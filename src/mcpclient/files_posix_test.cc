// Tests for the credentials and lock files across processes: crashes, exclusion, the file mask.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "mcpclient/files.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace mcpclient {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadTestFile;
using testsupport::TempDir;
using testsupport::WriteTestFile;

// Record number n of a writer: every field tells n, so a mixture shows.
OAuthState numbered(std::int64_t n) {
  OAuthState s;
  s.MCPURL = "https://mcp.quorvane.example/mcp";
  s.ClientID = "client";
  s.TokenEndpoint = "https://auth.quorvane.example/token";
  s.AccessToken = "access-" + std::to_string(n) + std::string(200, 'a');
  s.RefreshToken = "refresh-" + std::to_string(n);
  s.ExpiresAt = base::Instant::FromUnix(1740830405 + n, n % 1000000000);
  return s;
}

// The n that a record was written with, or -1 when it is not one of numbered's.
std::int64_t numberOf(const OAuthState& s) {
  std::string digits = s.RefreshToken.substr(std::string("refresh-").size());
  std::int64_t n = -1;
  try {
    n = std::stoll(digits);
  } catch (...) {
    return -1;
  }
  return s == numbered(n) ? n : -1;
}

// Waits for a child and gives its exit status, or -1 when it did not exit.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> tempNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".credentials-")) names.push_back(e.path());
  }
  return names;
}

TEST(PrivateFilesCrashTest, KilledWriterLeavesTheOldOrTheNewRecord) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::string path = dir / "credentials.json";
  ASSERT_TRUE(WritePrivateJSON(path, numbered(0)).has_value());

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 15000);  // microseconds
  std::int64_t last = 0;
  const auto stop = std::chrono::steady_clock::now() + 3s;
  int kills = 0;
  for (; kills < 200 && std::chrono::steady_clock::now() < stop; ++kills) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Rewrites the file for ever, each record one number further.
      for (std::int64_t n = last + 1;; ++n) {
        if (!WritePrivateJSON(path, numbered(n)).has_value()) _exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitFor(pid), -1) << "the writer stopped on its own";

    OAuthState s;
    base::Result<void> r = ReadPrivateJSON(path, &s);
    ASSERT_TRUE(r.has_value()) << "after kill " << kills << ": " << r.error().Message();
    std::int64_t n = numberOf(s);
    ASSERT_GE(n, last) << "after kill " << kills << ": a mixed or older record";
    last = n;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_GE(kills, 20);

  // Temporary files of killed writers go with a later write once they are old.
  for (const std::string& stray : tempNames(dir.Path())) {
    ASSERT_TRUE(
        platform::SetModTime(stray, base::Instant::Now().Add(-(kStaleTempAge + 1min))).has_value());
  }
  ASSERT_TRUE(WritePrivateJSON(path, numbered(last + 1)).has_value());
  EXPECT_TRUE(tempNames(dir.Path()).empty());
}

TEST(LockFileProcessTest, ProcessesAddingUnderTheLockLoseNoUpdate) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string counter = dir / "counter";
  WriteTestFile(counter, "0");
  constexpr int kProcesses = 4;
  constexpr int kRounds = 40;

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kRounds; ++i) {
        base::Result<LockGuard> release = LockFile(base::Context::Background(), counter, 60s);
        if (!release.has_value()) _exit(2);
        int value = std::stoi(ReadTestFile(counter));
        // Widen the window in which a second holder would lose an update.
        std::this_thread::sleep_for(200us);
        WriteTestFile(counter, std::to_string(value + 1));
        release->Release();
        // Lets the others, who look every 50 ms, in before this one asks again.
        std::this_thread::sleep_for(1ms);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(ReadTestFile(counter), std::to_string(kProcesses * kRounds));
  EXPECT_FALSE(fs::exists(counter + ".lock"));
}

// What a contender found in one round.
enum Outcome : char { kHeldAlone = 'h', kWaited = 'w', kNotAlone = 'x', kFailed = 'e' };

// One contender's round: takes the lock without waiting, checks that it is
// alone by creating a marker exclusively, holds it a moment and gives both back.
char contendOnce(const std::string& path) {
  base::Result<LockGuard> held = LockFile(base::Context::Background(), path, 0s);
  if (!held.has_value()) {
    return held.error().Message().starts_with("timed out waiting") ? kWaited : kFailed;
  }
  const std::string marker = path + ".holder";
  base::Result<platform::File> m = platform::File::CreateExclusive(marker, 0600);
  if (!m.has_value()) return platform::IsExist(m.error()) ? kNotAlone : kFailed;
  (void)m->Close();
  // Long enough for a second holder, who took the lock within microseconds
  // of this one, to trip over the marker.
  std::this_thread::sleep_for(100us);
  (void)platform::Remove(marker);
  return kHeldAlone;
}

// Processes that contend for a lock in rounds. A round begins when the shared
// round number steps on, which the contenders watch without sleeping so that
// all of them arrive at the lock together; each reports its outcome through a
// pipe. The contenders end with the object, or when the test process is gone.
class Contenders {
 public:
  Contenders(int count, const std::string& path) {
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED || pipe(report_) != 0) return;
    round_ = new (shared) std::atomic<int>(0);
    const pid_t parent = getpid();
    for (int p = 0; p < count; ++p) {
      pid_t pid = fork();
      if (pid == 0) {
        close(report_[0]);
        for (int seen = 0;;) {
          int now;
          while ((now = round_->load()) == seen && getppid() == parent) sched_yield();
          if (now < 0 || getppid() != parent) _exit(0);
          seen = now;
          char outcome = contendOnce(path);
          if (write(report_[1], &outcome, 1) != 1) _exit(2);
        }
      }
      if (pid > 0) children_.push_back(pid);
    }
    close(report_[1]);
  }
  ~Contenders() {
    if (round_ == nullptr) return;
    round_->store(-1);
    for (pid_t pid : children_) EXPECT_EQ(waitFor(pid), 0);
    close(report_[0]);
    munmap(round_, sizeof(std::atomic<int>));
  }
  Contenders(const Contenders&) = delete;
  Contenders& operator=(const Contenders&) = delete;

  int Count() const { return static_cast<int>(children_.size()); }

  // Starts round `n` (1 and up) and gives each contender's outcome.
  std::vector<char> Round(int n) {
    round_->store(n);
    std::vector<char> outcomes(children_.size(), kFailed);
    for (char& outcome : outcomes) {
      if (read(report_[0], &outcome, 1) != 1) outcome = kFailed;
    }
    return outcomes;
  }

 private:
  std::atomic<int>* round_ = nullptr;
  int report_[2] = {-1, -1};
  std::vector<pid_t> children_;
};

// Breaking a stale lock takes a look at its age and then a removal; a waiter
// that looked before another one broke the lock and took it anew must not
// remove the new lock. Eight processes meet at a lock abandoned 31 seconds
// ago, round after round; the race is rare per round, hence the many rounds.
TEST(LockFileProcessTest, ProcessesAtAStaleLockNeverHoldItTogether) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string path = dir / "credentials.json";
  const std::string lock = path + ".lock";
  constexpr int kProcesses = 8;
  // The race took about one round in a hundred on a loaded two-core machine.
  constexpr int kRounds = 3000;
  Contenders contenders(kProcesses, path);
  ASSERT_EQ(contenders.Count(), kProcesses);

  int sharedRounds = 0, unheldRounds = 0;
  for (int n = 1; n <= kRounds; ++n) {
    WriteTestFile(lock, "");
    ASSERT_TRUE(
        platform::SetModTime(lock, base::Instant::Now().Add(-(kLockStaleAge + 1s))).has_value());
    std::vector<char> outcomes = contenders.Round(n);
    ASSERT_EQ(std::count(outcomes.begin(), outcomes.end(), kFailed), 0) << "round " << n;
    sharedRounds += std::count(outcomes.begin(), outcomes.end(), kNotAlone) > 0;
    unheldRounds += std::count(outcomes.begin(), outcomes.end(), kWaited) == kProcesses;
    ASSERT_FALSE(fs::exists(lock)) << "round " << n;
  }
  EXPECT_EQ(unheldRounds, 0) << "rounds in which nobody took the stale lock";
  EXPECT_EQ(sharedRounds, 0) << "rounds of " << kRounds << " with two holders at once";
}

// Sets the file-creation mask for the life of the object.
class UmaskOverride {
 public:
  explicit UmaskOverride(mode_t mask) : old_(umask(mask)) {}
  ~UmaskOverride() { umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateFilesMaskTest, FileIsExactly0600WhateverTheMask) {
  for (mode_t mask : {0000, 0002, 0022, 0077, 0027, 0070}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    UmaskOverride m(mask);
    std::string path = dir / "a/b/credentials.json";
    ASSERT_TRUE(WritePrivateJSON(path, numbered(1)).has_value());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const char* sub : {"a", "a/b"}) {
      ASSERT_EQ(stat((dir / sub).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u & ~mask) << sub;
    }
  }
  // A mask that takes every bit: the existing directory stays usable and
  // the file still gets its bits.
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  UmaskOverride m(0777);
  ASSERT_TRUE(WritePrivateJSON(dir / "credentials.json", numbered(1)).has_value());
  struct stat st;
  ASSERT_EQ(stat((dir / "credentials.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(PrivateFilesMaskTest, ReadRefusesAPipeWithoutOpeningIt) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::string path = dir / "credentials.json";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  OAuthState s;
  // Opening a pipe without a writer would block; the status test comes first.
  base::Result<void> r = ReadPrivateJSON(path, &s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), path + " is not a regular file");
}

}  // namespace
}  // namespace mcpclient
