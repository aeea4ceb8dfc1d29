// Tests for the credentials file: its path, loading it, refreshing through it with the real lock.
#include "cli/credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "mcpclient/files.h"
#include "mcpclient/token_source.h"
#include "platform/files.h"
#include "tests/support/fake_env.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/token_server.h"
#include "tests/support/wait.h"

namespace cli {
namespace {

using namespace std::chrono_literals;
using mcpclient::OAuthState;
using testsupport::FakeEnv;
using testsupport::ReadTestFile;
using testsupport::TempDir;
using testsupport::TokenServer;
using testsupport::WriteTestFile;

// Checks where the saved sign-in is kept and what loading and refreshing do to it, with real files
// in temporary folders and a test token server. The path tests compare only strings. The fixture
// tests mostly save a sign-in, load it, ask its source for a token, then compare three records:
// the source's state in memory, the file on disk and what the server was asked. A refresh replaces
// both tokens, at-0 and rt-0 becoming at-1 and rt-1, so these names show which generation a test
// is looking at.
constexpr char kURL[] = "https://mcp.quorvane.example/mcp";
// Time left on a token within the margin: the source refreshes it.
constexpr std::chrono::seconds kStale = mcpclient::kFreshnessMargin / 2;

// One directory and the file path expected from it; nullopt means that no configuration directory
// is known.
struct PathCase {
  std::optional<std::string> configDir;
  std::string path;
};

// A missing, empty or blank directory falls back to the relative ".config". Any other value is
// joined and cleaned: "/home//ann/./cfg" loses its doubled slash and its dot and gives
// "/home/ann/cfg". Blanks around a real name stay, because they may be part of it.
TEST(CredentialsFilePathTest, JoinsTheConfigurationDirectory) {
  const std::vector<PathCase> posix = {
      {std::nullopt, ".config/quorvane-mcp/credentials.json"},
      {"", ".config/quorvane-mcp/credentials.json"},
      {" \t\n", ".config/quorvane-mcp/credentials.json"},
      {"/home/ann/.config", "/home/ann/.config/quorvane-mcp/credentials.json"},
      {"/home/ann/.config/", "/home/ann/.config/quorvane-mcp/credentials.json"},
      {"/home//ann/./cfg", "/home/ann/cfg/quorvane-mcp/credentials.json"},
      {" /cfg ", " /cfg /quorvane-mcp/credentials.json"},  // used as it stands, untrimmed
      {"/Users/ann/Library/Application Support",
       "/Users/ann/Library/Application Support/quorvane-mcp/credentials.json"},
  };
  // Windows joins with its own separator, and reads '/' as one too.
  const std::vector<PathCase> windows = {
      {std::nullopt, ".config\\quorvane-mcp\\credentials.json"},
      {" \t\n", ".config\\quorvane-mcp\\credentials.json"},
      {"C:\\Users\\ann\\AppData\\Roaming",
       "C:\\Users\\ann\\AppData\\Roaming\\quorvane-mcp\\credentials.json"},
      {"C:/Users/ann/AppData/Roaming/",
       "C:\\Users\\ann\\AppData\\Roaming\\quorvane-mcp\\credentials.json"},
      {"\\\\server\\home\\ann\\.\\cfg",
       "\\\\server\\home\\ann\\cfg\\quorvane-mcp\\credentials.json"},
      {" C:\\cfg ", " C:\\cfg \\quorvane-mcp\\credentials.json"},
  };
  // Only the running platform's table can hold, since the join uses that platform's separator.
  for (const PathCase& c : testsupport::OnWindows() ? windows : posix) {
    SCOPED_TRACE(c.configDir.value_or("(none)"));
    EXPECT_EQ(credentialsFilePathIn(c.configDir), c.path);
  }
}

TEST(CredentialsFilePathTest, AsksThePlatformForTheConfigurationDirectory) {
  // An account folder that exists, for the cases where the environment names none.
  TempDir account;
  // On Windows the account folder is itself the configuration directory, elsewhere ".config" below
  // it is; the expected paths of both tables build on this.
  const std::string accountConfig =
      testsupport::OnWindows() ? account.Path() : platform::JoinPath({account.Path(), ".config"});
  // The environment holds just the variables listed, so a row that leaves one out also tests its
  // absence. A nullopt account means the platform knows no folder either.
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> account;
    std::string path;
  };
  // AppData wins when it has a value, and XDG_CONFIG_HOME beside it is ignored. With AppData empty
  // the account folder decides, even though HOME is set. Without an account folder a blank AppData
  // ends at the relative path.
  const std::vector<Case> windows = {
      {{{"AppData", "C:\\Users\\ann\\AppData\\Roaming"}, {"XDG_CONFIG_HOME", "C:\\xdg"}},
       account.Path(),
       "C:\\Users\\ann\\AppData\\Roaming\\quorvane-mcp\\credentials.json"},
      {{{"AppData", ""}, {"HOME", "C:\\Users\\ann"}},
       account.Path(),
       platform::JoinPath({accountConfig, "quorvane-mcp", "credentials.json"})},
      {{}, account.Path(), platform::JoinPath({accountConfig, "quorvane-mcp", "credentials.json"})},
      {{{"AppData", " "}}, std::nullopt, ".config\\quorvane-mcp\\credentials.json"},
      {{}, std::nullopt, ".config\\quorvane-mcp\\credentials.json"},
  };
  // The order is an absolute XDG_CONFIG_HOME, then ".config" under HOME, then ".config" under the
  // account folder, then the relative path. AppData has no say here.
  const std::vector<Case> posix = {
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/xdg/cfg"}},
       account.Path(),
       "/xdg/cfg/quorvane-mcp/credentials.json"},
      // Not absolute: not used.
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "relative"}},
       account.Path(),
       "/home/ann/.config/quorvane-mcp/credentials.json"},
      {{{"AppData", "/appdata"}},
       account.Path(),
       platform::JoinPath({accountConfig, "quorvane-mcp", "credentials.json"})},
      {{}, account.Path(), platform::JoinPath({accountConfig, "quorvane-mcp", "credentials.json"})},
      {{{"AppData", "/appdata"}}, std::nullopt, ".config/quorvane-mcp/credentials.json"},
      {{}, std::nullopt, ".config/quorvane-mcp/credentials.json"},
  };
  for (const Case& c : testsupport::OnWindows() ? windows : posix) {
    SCOPED_TRACE(::testing::PrintToString(c.env) + " account " + c.account.value_or("(none)"));
    EXPECT_EQ(credentialsFilePath(FakeEnv(c.env), testsupport::FakeAccountFolder(c.account)),
              c.path);
  }
}

// Gives each test a folder of its own and an environment that leads loadCredentials to it, so
// path() and the loaded path are the same file on both platforms.
class LoadCredentialsTest : public ::testing::Test {
 protected:
  std::string path() const {
    return platform::JoinPath({dir.Path(), "quorvane-mcp", "credentials.json"});
  }

  // Also creates the quorvane-mcp folder, so tests that start with a save need no MkdirAll. A
  // failed assertion leaves only this helper: the test is marked as failed but runs on.
  void save(const OAuthState& s) {
    base::Result<void> r = mcpclient::WritePrivateJSON(path(), s);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }

  // Builds a sign-in whose access token has `left` to run: a negative value has expired already,
  // while kStale is still valid but close enough to its end to be refreshed.
  OAuthState signIn(std::chrono::nanoseconds left, std::string tokenEndpoint) const {
    return {kURL,   "client-1", std::move(tokenEndpoint),      "",
            "at-0", "rt-0",     base::Instant::Now().Add(left)};
  }

  TempDir dir;
  // Both variables are set so that one fixture serves every platform. The initializer reads `dir`,
  // which therefore has to be declared first.
  platform::EnvLookup env = FakeEnv({{"XDG_CONFIG_HOME", dir.Path()}, {"AppData", dir.Path()}});
  // With no account folder to fall back on, a test cannot reach the sign-in of the user who runs
  // it.
  platform::AccountFolderLookup noAccount = testsupport::FakeAccountFolder(std::nullopt);
};

TEST_F(LoadCredentialsTest, BadFilesAreRefusedWithTheirCause) {
  // The folder exists, so the first failure is about the file alone. Callers can tell this case
  // from a damaged file by IsNotExist.
  ASSERT_TRUE(platform::MkdirAll(dir / "quorvane-mcp", 0700).has_value());
  auto missing = loadCredentials(env, noAccount);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::IsNotExist(missing.error()));

  // The first two contents fail as JSON: one is empty, the other has a number where a string
  // belongs. The last two parse but lack required fields; the fourth lacks only refresh_token, and
  // its access token does not make up for that.
  struct Case {
    std::string content;
    std::string message;
  } cases[] = {
      {"", "saved Quorvane credentials are invalid"},
      {R"({"mcp_url":1})", "saved Quorvane credentials are invalid"},
      {"{}", "saved Quorvane credentials are incomplete"},
      {R"({"mcp_url":"u","client_id":"c","token_endpoint":"t","access_token":"a"})",
       "saved Quorvane credentials are incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteTestFile(path(), c.content);
    auto r = loadCredentials(env, noAccount);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_EQ(ReadTestFile(path()), c.content) << "loading changes nothing";
  }
  // The loop left a regular file under this name, which must go before a directory can take its
  // place.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  auto directory = loadCredentials(env, noAccount);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Message(), path() + " is not a regular file");
}

// Access token and expiry may be missing, since a refresh can supply them. A field holding one
// space counts as present, so the check does not trim. An expiry long past is no reason to refuse
// the file either.
TEST_F(LoadCredentialsTest, OnlyTheFourRequiredFieldsMustBeThere) {
  ASSERT_TRUE(platform::MkdirAll(dir / "quorvane-mcp", 0700).has_value());
  for (const char* content : {
           R"({"mcp_url":"u","client_id":"c","token_endpoint":"t","refresh_token":"r"})",
           R"({"mcp_url":" ","client_id":" ","token_endpoint":" ","refresh_token":" "})",
           R"({"mcp_url":"u","client_id":"c","token_endpoint":"t","refresh_token":"r",)"
           R"("access_token":"a","expires_at":"2001-01-01T00:00:00Z"})",
       }) {
    SCOPED_TRACE(content);
    WriteTestFile(path(), content);
    auto r = loadCredentials(env, noAccount);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ((*r)->path, path());
  }
}

TEST_F(LoadCredentialsTest, ExpiredSignInLoadsAndRefreshesIntoTheFile) {
  TokenServer server("rt-0");
  OAuthState old = signIn(-24h * 365, server.Url());
  save(old);
  auto creds = loadCredentials(env, noAccount);
  ASSERT_TRUE(creds.has_value()) << creds.error().Message();
  // Loading does not refresh: a token that expired a year ago is still held exactly as saved until
  // Token is called.
  EXPECT_EQ((*creds)->source->State(), old);

  base::Result<std::string> got = (*creds)->source->Token(base::Context::Background(), kURL);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, "at-1");
  OAuthState onDisk;
  ASSERT_TRUE(mcpclient::ReadPrivateJSON(path(), &onDisk).has_value());
  // File and memory must agree after a refresh. The server has replaced rt-0, so a file still
  // holding it would leave the next process with a spent token.
  EXPECT_EQ(onDisk, (*creds)->source->State());
  EXPECT_EQ(onDisk.RefreshToken, "rt-1");
  // The refresh token lives in the private file alone: no lock or temporary file is left.
  std::vector<std::string> names = *platform::ReadDirNames(dir / "quorvane-mcp");
  EXPECT_EQ(names, std::vector<std::string>{"credentials.json"});
  // Windows has no permission bits: the per-user AppData folder keeps the file private there.
  if (!testsupport::OnWindows()) {
    EXPECT_EQ(platform::Stat(path())->perm, 0600u);
  }
}

TEST_F(LoadCredentialsTest, SignInForAnotherEndpointLoadsButGivesNoToken) {
  TokenServer server("rt-0");
  save(signIn(-1h, server.Url()));
  auto creds = loadCredentials(env, noAccount);
  ASSERT_TRUE(creds.has_value());
  // The token expired an hour ago, so the right endpoint would cause a refresh. The wrong one is
  // refused before that, and the second call shows that the first changed nothing; the server sees
  // no request from either.
  for (int i = 0; i < 2; ++i) {
    base::Result<std::string> got =
        (*creds)->source->Token(base::Context::Background(), "https://other.quorvane.example/mcp");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), mcpclient::errWrongEndpoint()));
  }
  EXPECT_EQ(server.Requests(), 0);
}

// `logout` removed the file under a running bridge whose token nears its end:
// the bridge must not refresh and write the sign-in back.
TEST_F(LoadCredentialsTest, RemovedFileIsAnExpiredSignInAndIsNotWrittenBack) {
  TokenServer server("rt-0");
  // The token is still valid for half the margin, yet it is not handed out once the file is gone.
  save(signIn(kStale, server.Url()));
  auto creds = loadCredentials(env, noAccount);
  ASSERT_TRUE(creds.has_value());
  std::filesystem::remove(path());

  base::Result<std::string> got = (*creds)->source->Token(base::Context::Background(), kURL);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), mcpclient::errSignInExpired()));
  EXPECT_EQ(got.error().Message(), "Quorvane sign-in expired; run quorvane-mcp login again");
  // No request means rt-0 was not spent: the missing file is noticed before the server is
  // contacted.
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_FALSE(std::filesystem::exists(path() + ".lock"));
}

// Bridges each with a source of their own over one file, as separate
// processes have: one refreshes under the lock file, the others take its
// result from the file. The refresh is held until all the others wait for
// the lock file, which they do through the context they are given.
TEST_F(LoadCredentialsTest, SourcesOverOneFileShareOneRefresh) {
  constexpr int kBridges = 4;
  TokenServer server("rt-0");
  // One context shared by all threads lets the test count how many of them are waiting.
  auto ctx = base::Context::WithCancel(base::Context::Background());
  // Atomic because the hook sets it on a thread other than the one that checks it.
  std::atomic<bool> othersWaited{false};
  // Waits for the other three of the four bridges. If they do not arrive within 10 seconds, the
  // refresh goes on and the flag stays false, so the test fails instead of hanging.
  server.OnRequest([&] {
    othersWaited =
        testsupport::Eventually([&] { return ctx->WaitersForTesting() == kBridges - 1; }, 10s);
  });
  save(signIn(kStale, server.Url()));
  std::vector<std::shared_ptr<oauthCredentials>> bridges;
  // All are loaded before any thread starts, so each holds at-0 and rt-0 in memory and has its own
  // reason to refresh.
  for (int i = 0; i < kBridges; ++i) bridges.push_back(*loadCredentials(env, noAccount));

  // Sized before the threads start; each writes only its own element, so no lock is needed and the
  // vector never moves.
  std::vector<std::string> got(bridges.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bridges.size(); ++i) {
    threads.emplace_back([&, i] {
      base::Result<std::string> t = bridges[i]->source->Token(ctx, kURL);
      // An error's text is kept in place of the token, so the comparison with "at-1" below shows
      // the cause.
      got[i] = t.has_value() ? *t : t.error().Message();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(othersWaited);
  // A single entry proves the sharing: a bridge that refreshed on its own would have added
  // another.
  EXPECT_EQ(server.Spent(), std::vector<std::string>{"rt-0"});
  for (const auto& t : got) EXPECT_EQ(t, "at-1");
  OAuthState onDisk;
  ASSERT_TRUE(mcpclient::ReadPrivateJSON(path(), &onDisk).has_value());
  EXPECT_EQ(onDisk.RefreshToken, "rt-1");
  EXPECT_FALSE(std::filesystem::exists(path() + ".lock"));
}

// A file without its write permission (on Windows, marked read-only) is replaced by the save of
// a refresh, with a file that can be written again. (Wine's rename replaces such a file as it
// stands; Windows refuses while the attribute is set.)
TEST_F(LoadCredentialsTest, RefreshReplacesAFileWithoutWritePermission) {
  TokenServer server("rt-0");
  save(signIn(kStale, server.Url()));
  // Takes away the write bits alone; the file stays readable, so it still loads.
  std::filesystem::permissions(path(),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  auto creds = loadCredentials(env, noAccount);
  ASSERT_TRUE(creds.has_value()) << creds.error().Message();
  base::Result<std::string> got = (*creds)->source->Token(base::Context::Background(), kURL);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, "at-1");
  OAuthState onDisk;
  ASSERT_TRUE(mcpclient::ReadPrivateJSON(path(), &onDisk).has_value());
  EXPECT_EQ(onDisk.RefreshToken, "rt-1");
  // Checks the owner's write bit, which shows that the file was replaced and did not keep the mode
  // of the old one.
  EXPECT_EQ(platform::Stat(path())->perm & 0200, 0200u);
  std::vector<std::string> names = *platform::ReadDirNames(dir / "quorvane-mcp");
  EXPECT_EQ(names, std::vector<std::string>{"credentials.json"});
}

// The server has spent rt-0 by the time the save fails, so dropping the answer would lose the
// sign-in. The call reports the failure, but the source keeps the new tokens and the next call
// succeeds from memory.
TEST_F(LoadCredentialsTest, FailedSaveKeepsTheNewTokenInMemory) {
  TokenServer server("rt-0");
  save(signIn(kStale, server.Url()));
  auto creds = loadCredentials(env, noAccount);
  ASSERT_TRUE(creds.has_value());
  // A directory where the file should be cannot be renamed over.
  std::filesystem::remove(path());
  // Done after loading, because loadCredentials refuses a path that is not a regular file.
  std::filesystem::create_directory(path());
  WriteTestFile(path() + "/keep", "x");

  base::Result<std::string> got = (*creds)->source->Token(base::Context::Background(), kURL);
  ASSERT_FALSE(got.has_value());
  // Compares the start only; what follows "rename " depends on the paths and the system's error.
  EXPECT_EQ(got.error().Message().rfind("save refreshed Quorvane sign-in: rename ", 0), 0u)
      << got.error().Message();
  EXPECT_EQ((*creds)->source->State().AccessToken, "at-1");
  got = (*creds)->source->Token(base::Context::Background(), kURL);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "at-1");
  // Still one request after two calls: the second was answered with the token in memory.
  EXPECT_EQ(server.Requests(), 1);
  std::vector<std::string> names = *platform::ReadDirNames(dir / "quorvane-mcp");
  EXPECT_EQ(names, std::vector<std::string>{"credentials.json"}) << "no temporary file left";
}

}  // namespace
}  // namespace cli
