// Tests for the whole program: the logout and status commands over a saved sign-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mcpclient/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using mcpclient::OAuthState;
using testsupport::ProgramResult;
using testsupport::Reply;
using testsupport::RunProgram;
using testsupport::SeenRequest;

// Runs the built program's status and logout commands as child processes and judges them by exit
// status, output, the credentials file and the requests a loopback server saw. Each test saves a
// sign-in into a home of its own, runs a command with that home's environment, then checks what is
// left. The sign-in's token endpoint points at the loopback server, so a revocation arrives where
// the test can count and read it.
const std::string kExe = QUORVANE_MCP_EXE;

class CommandsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One handler answers each path a revocation might go to, and the recorded path tells which
    // was used. It reads revokeStatus_ at each request, so a test can set the status after the
    // server has started.
    server_.Handle("POST", "/oauth/(revoke|token|other-revoke)",
                   [this](const SeenRequest&, Reply& res) { res.status = revokeStatus_; });
    server_.Start();
  }

  std::string credentials() const { return home_.Credentials(); }

  // A complete sign-in with no revocation endpoint. The expiry carries an offset and a fraction on
  // purpose: 14:00:05.9+02:00 is 12:00:05.9 in UTC, which status prints as 12:00:05Z.
  OAuthState signIn() const {
    return {"https://mcp.example/mcp",
            "client-1",
            server_.Url("/oauth/token"),
            "",
            "at-secret",
            "rt-secret",
            *base::Instant::ParseRFC3339("2031-03-01T14:00:05.9+02:00")};
  }

  void save(const OAuthState& s) const {
    base::Result<void> r = mcpclient::WritePrivateJSON(credentials(), s);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }

  // The extra arguments show that these commands take no notice of what follows their name.
  ProgramResult run(const std::string& command) const {
    return RunProgram(kExe, {command, "ignored", "-url", "x"}, home_.Env());
  }

  testsupport::ProgramHome home_;
  int revokeStatus_ = 200;
  // After what its handlers read, so that it stops before that goes.
  testsupport::LoopbackServer server_;
};

TEST_F(CommandsProgramTest, StatusPrintsTheEndpointAndExpiryInUTC) {
  OAuthState zero = signIn();
  // A default Instant stands for no expiry and prints as the first second of year 1.
  zero.ExpiresAt = base::Instant();
  struct Case {
    const char* name;
    OAuthState state;
    std::string line;
  } cases[] = {
      {"offset and fraction", signIn(),
       "Signed in to https://mcp.example/mcp; access token expires 2031-03-01T12:00:05Z.\n"},
      {"no expiry", zero,
       "Signed in to https://mcp.example/mcp; access token expires 0001-01-01T00:00:00Z.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.state);
    ProgramResult r = run("status");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
  }
  // Status works from the file alone and sends the server nothing.
  EXPECT_TRUE(server_.Seen().empty());
}

TEST_F(CommandsProgramTest, StatusWithoutAUsableSignIn) {
  for (const char* content : {"", "{\"mcp_url\":\"https://mcp.example/mcp\"}"}) {
    SCOPED_TRACE(content);
    // The empty case writes no file, so it covers a missing one; the other writes a file that has
    // an address but no tokens.
    if (*content != '\0') {
      std::filesystem::create_directories(home_.FilesDir());
      testsupport::WriteTestFile(credentials(), content);
    }
    ProgramResult r = run("status");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "not signed in\n");
  }
}

TEST_F(CommandsProgramTest, LogoutRevokesTheRefreshTokenAndForgetsTheSignIn) {
  OAuthState own = signIn();
  // Differs from the path derived from the token endpoint, /oauth/revoke, so the recorded path
  // shows that the saved endpoint wins.
  own.RevocationEndpoint = server_.Url("/oauth/other-revoke");
  struct Case {
    const char* name;
    OAuthState state;
    const char* path;  // where the revocation goes
  } cases[] = {
      {"revocation endpoint saved", own, "/oauth/other-revoke"},
      {"derived from the token endpoint", signIn(), "/oauth/revoke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.state);
    // The server's record grows over both cases, so each one counts from where it began.
    std::size_t before = server_.Seen().size();
    ProgramResult r = run("logout");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(std::filesystem::exists(credentials()));
    auto seen = server_.Seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().path, c.path);
    // The whole body is compared: the refresh token is sent, and the access token is not.
    EXPECT_EQ(seen.back().body, "client_id=client-1&token=rt-secret");
  }
  // Signed out already: nothing to do, and no word about it.
  ProgramResult again = run("logout");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out + again.err, "");
}

// Without its write permission (on Windows, marked read-only) the file goes all the same, as a
// file in a writable folder goes on POSIX systems.
TEST_F(CommandsProgramTest, LogoutForgetsASignInWithoutWritePermission) {
  save(signIn());
  std::filesystem::permissions(credentials(),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  ProgramResult r = run("logout");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(std::filesystem::exists(credentials()));
  // The one request shows that the token was revoked as well as the file removed.
  EXPECT_EQ(server_.Seen().size(), 1u);
  ProgramResult status = run("status");
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, "not signed in\n");
}

TEST_F(CommandsProgramTest, LogoutRemovesTheFileEvenWhenRevocationFails) {
  // Has to be set before logout runs, as the handler answers with whatever it holds then.
  revokeStatus_ = 503;
  save(signIn());
  ProgramResult r = run("logout");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "local sign-in removed, but server revocation could not be confirmed: server "
            "returned HTTP 503\n");
  EXPECT_FALSE(std::filesystem::exists(credentials()));
  // Both tokens of signIn contain "secret", so this one search covers the two of them.
  EXPECT_EQ(r.err.find("secret"), std::string::npos);
  // The server would still answer 503, so success here means that logout found no sign-in and had
  // nothing to revoke.
  EXPECT_EQ(run("logout").status, 0);

  // An incomplete file is removed without any request.
  std::size_t before = server_.Seen().size();
  OAuthState incomplete = signIn();
  // Without a refresh token there is nothing to revoke. The server is still set to fail, so exit
  // status 0 and the unchanged count both show that it was not asked.
  incomplete.RefreshToken.clear();
  save(incomplete);
  r = run("logout");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(std::filesystem::exists(credentials()));
  EXPECT_EQ(server_.Seen().size(), before);
}

}  // namespace
