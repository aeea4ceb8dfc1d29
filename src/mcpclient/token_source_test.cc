// Tests for the token source against a rotating loopback token endpoint, clock and persister.
#include "mcpclient/token_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mcpclient/oauth_error.h"
#include "platform/files.h"
#include "tests/support/token_server.h"
#include "tests/support/wait.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::TokenServer;

constexpr char kURL[] = "https://mcp.quorvane.example/mcp";
constexpr char kCommand[] = "quorvane-mcp login";
constexpr char kExpired[] = "Quorvane sign-in expired; run quorvane-mcp login again";
// Time left on a token within the margin: the source refreshes it.
constexpr std::chrono::seconds kStale = kFreshnessMargin / 2;

// A clock that moves only when told to; safe to read from the server's thread.
class TestClock {
 public:
  explicit TestClock(base::Instant start) : now_(start) {}
  base::Instant Now() const {
    std::lock_guard<std::mutex> hold(mu_);
    return now_;
  }
  void Set(base::Instant t) {
    std::lock_guard<std::mutex> hold(mu_);
    now_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> hold(mu_);
    now_ = now_.Add(d);
  }

 private:
  mutable std::mutex mu_;
  base::Instant now_;
};

// A persister in memory that counts each step, fails a step on request, and
// records whether the lock was held when the state was read or written.
class TestPersister : public Persister {
 public:
  std::optional<OAuthState> saved;
  std::optional<base::Error> loadError, lockError, saveError;
  int loads = 0, locks = 0, granted = 0, releases = 0, saves = 0;
  bool unlockedAccess = false;  // Load or Save ran without the lock
  std::atomic<bool> held{false};

  base::Result<OAuthState> Load() override {
    ++loads;
    if (!held) unlockedAccess = true;
    if (loadError) return *loadError;
    if (!saved) {
      return base::MakeError<platform::FileError>("stat", "credentials.json", "",
                                                  platform::FileErrorKind::kNotFound,
                                                  "no such file or directory");
    }
    return *saved;
  }
  base::Result<LockGuard> Lock(const base::Context::Ptr&) override {
    ++locks;
    if (lockError) return *lockError;
    ++granted;
    held = true;
    return LockGuard([this] {
      held = false;
      ++releases;
    });
  }
  base::Result<void> Save(const OAuthState& state) override {
    ++saves;
    if (!held) unlockedAccess = true;
    if (saveError) return *saveError;
    saved = state;
    return base::Ok();
  }
};

class TokenSourceTest : public ::testing::Test {
 protected:
  TokenSourceTest() : server("rt-0"), clock(base::Instant::FromUnix(1'900'000'000, 0)) {
    // A refresh request must go out while the lock is held, never without it.
    server.OnRequest([this] {
      if (persister->locks > 0 && !persister->held) unlockedRequest = true;
    });
  }
  ~TokenSourceTest() override {
    EXPECT_EQ(persister->releases, persister->granted) << "every lock taken is given back";
    EXPECT_FALSE(persister->unlockedAccess);
    EXPECT_FALSE(unlockedRequest);
  }

  // A sign-in for kURL whose token "at-0" has `left` before it expires.
  OAuthState signIn(std::chrono::nanoseconds left, std::string refreshToken = "rt-0") const {
    OAuthState s;
    s.MCPURL = kURL;
    s.ClientID = "client-1";
    s.TokenEndpoint = server.Url();
    s.AccessToken = "at-0";
    s.RefreshToken = std::move(refreshToken);
    s.ExpiresAt = clock.Now().Add(left);
    return s;
  }

  std::shared_ptr<TokenSource> source(OAuthState initial, bool withPersister = true) {
    return NewTokenSource(std::move(initial), withPersister ? persister : nullptr, kCommand,
                          {.now = [this] { return clock.Now(); }, .client = nullptr});
  }

  base::Result<std::string> token(TokenSource& src, std::string_view url = kURL) {
    return src.Token(base::Context::Background(), url);
  }

  TokenServer server;
  TestClock clock;
  std::shared_ptr<TestPersister> persister = std::make_shared<TestPersister>();
  std::atomic<bool> unlockedRequest{false};
};

TEST_F(TokenSourceTest, RefreshesOnlyWhenLessThanAMinuteIsLeft) {
  EXPECT_EQ(kFreshnessMargin, 60s) << "the sign-in promises a refresh with a minute left";
  struct Case {
    const char* name;
    std::string accessToken;
    std::optional<std::chrono::nanoseconds> left;  // nothing: the zero instant
    bool refreshes;
  } cases[] = {
      {"the margin and 1 s left", "at-0", kFreshnessMargin + 1s, false},
      {"the margin and 1 ns left", "at-0", kFreshnessMargin + 1ns, false},
      {"exactly the margin left", "at-0", kFreshnessMargin, true},
      {"expired", "at-0", -1s, true},
      {"zero instant", "at-0", std::nullopt, true},
      {"empty token", "", 1h, true},
      {"white space token", " \t\r\n", 1h, true},
      {"no-break space token", "\u00a0", 1h, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Accept("rt-0");
    int before = server.Requests();
    OAuthState s = signIn(c.left.value_or(0s));
    s.AccessToken = c.accessToken;
    if (!c.left) s.ExpiresAt = base::Instant();
    auto src = source(s, /*withPersister=*/false);
    base::Result<std::string> got = token(*src);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(server.Requests() - before, c.refreshes ? 1 : 0);
    EXPECT_EQ(*got == "at-0", !c.refreshes);
  }
}

TEST_F(TokenSourceTest, ComparesTheEndpointAfterTrimmingSpacesAndTrailingSlashesOnly) {
  struct Case {
    std::string url;
    bool matches;
  } cases[] = {
      {kURL, true},
      {"  https://mcp.quorvane.example/mcp  ", true},
      {"https://mcp.quorvane.example/mcp///", true},
      {"\thttps://mcp.quorvane.example/mcp/ \n", true},
      {"https://MCP.quorvane.example/mcp", false},
      {"https://mcp.quorvane.example/MCP", false},
      {"https://mcp.quorvane.example", false},
      {"https://mcp.quorvane.example/", false},
      {"https://mcp.quorvane.example:443/mcp", false},
      {"https://mcp.quorvane.example/mcp?x=1", false},
      {"https://mcp.quorvane.example/mcp/./", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Stale, in memory and saved, so a match goes on to the lock and a refresh.
    persister->saved = signIn(-1s, "rt-" + std::to_string(server.Requests()));
    auto src = source(*persister->saved);
    int locks = persister->locks, requests = server.Requests();
    base::Result<std::string> got = token(*src, c.url);
    if (c.matches) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(server.Requests(), requests + 1);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), errWrongEndpoint()));
    EXPECT_EQ(got.error().Message(),
              "saved Quorvane sign-in belongs to a different MCP endpoint; run quorvane-mcp login "
              "again for that endpoint");
    EXPECT_EQ(persister->locks, locks) << "no lock for another endpoint";
    EXPECT_EQ(server.Requests(), requests);
  }
}

TEST_F(TokenSourceTest, FreshTokenTouchesNoPersister) {
  auto src = source(signIn(1h));
  for (int i = 0; i < 3; ++i) {
    base::Result<std::string> got = token(*src);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "at-0");
  }
  EXPECT_EQ(persister->locks, 0);
  EXPECT_EQ(persister->loads, 0);
  EXPECT_EQ(server.Requests(), 0);
}

TEST_F(TokenSourceTest, TakesATokenAnotherProcessRefreshedWithoutARequest) {
  auto src = source(signIn(kStale));
  OAuthState other = signIn(2h, "rt-other");
  other.AccessToken = "at-other";
  persister->saved = other;

  for (int i = 0; i < 3; ++i) {
    base::Result<std::string> got = token(*src);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, "at-other");
  }
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_EQ(persister->loads, 1) << "later calls answer from memory";
  EXPECT_EQ(persister->saves, 0);
  EXPECT_EQ(src->State(), other);
}

TEST_F(TokenSourceTest, SpendsTheNewestSavedRefreshToken) {
  auto src = source(signIn(kStale, "rt-old"));
  persister->saved = signIn(kStale / 3, "rt-newer");  // refreshed elsewhere, itself near its end
  server.Accept("rt-newer");

  base::Result<std::string> got = token(*src);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, "at-1");
  EXPECT_EQ(server.Spent(), std::vector<std::string>{"rt-newer"});
  ASSERT_TRUE(persister->saved.has_value());
  EXPECT_EQ(persister->saved->AccessToken, "at-1");
  EXPECT_EQ(persister->saved->RefreshToken, "rt-1");
}

// Saved states that are not adopted: the refresh goes on from memory. A
// complete sign-in for another endpoint (a later login elsewhere) is not
// saved over either.
TEST_F(TokenSourceTest, IgnoresSavedStatesItCannotUse) {
  OAuthState incomplete = signIn(2h, "");
  incomplete.AccessToken = "at-incomplete";
  OAuthState otherEndpoint = signIn(2h, "rt-elsewhere");
  otherEndpoint.MCPURL = "https://other.quorvane.example/mcp";
  struct Case {
    const char* name;
    std::optional<OAuthState> saved;
    bool loadFails;
    bool savesOver;
  } cases[] = {
      {"unreadable", signIn(2h, "rt-unreadable"), true, true},
      {"unreadable for want of permission", signIn(2h, "rt-unreadable"), true, true},
      {"incomplete", incomplete, false, true},
      {"another endpoint", otherEndpoint, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    persister->saved = c.saved;
    persister->loadError.reset();
    if (c.loadFails) {
      persister->loadError = std::string_view(c.name) == "unreadable"
                                 ? base::NewError("saved Quorvane credentials are invalid")
                                 : base::MakeError<platform::FileError>(
                                       "open", "credentials.json", "",
                                       platform::FileErrorKind::kPermission, "permission denied");
    }
    server.Accept("rt-0");
    int saves = persister->saves;
    auto src = source(signIn(kStale));

    base::Result<std::string> got = token(*src);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(server.Spent().back(), "rt-0");
    EXPECT_EQ(*got, src->State().AccessToken);
    EXPECT_EQ(src->State().MCPURL, kURL);
    EXPECT_EQ(persister->saves - saves, c.savesOver ? 1 : 0);
    EXPECT_EQ(persister->saved, c.savesOver ? src->State() : c.saved) << "another sign-in is kept";
  }
}

TEST_F(TokenSourceTest, RejectedRefreshIsAnExpiredSignInUntilTheSavedOneChanges) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"400 invalid_grant", 400, R"({"error":"invalid_grant"})"},
      {"400 with another code", 400, R"({"error":"invalid_request","error_description":"x"})"},
      {"400 without a body", 400, ""},
      {"401", 401, R"({"error":"invalid_client"})"},
      {"token type mac", 200,
       R"({"access_token":"a","refresh_token":"r","token_type":"mac","expires_in":60})"},
      {"no refresh token", 200, R"({"access_token":"a","token_type":"bearer","expires_in":60})"},
      {"no lifetime", 200, R"({"access_token":"a","refresh_token":"r","token_type":"bearer"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenServer refusing("none");
    refusing.AnswerWith(c.status, c.body);
    OAuthState start = signIn(kStale);
    start.TokenEndpoint = refusing.Url();
    persister->saved = start;
    auto src = source(start);

    for (int call = 1; call <= 2; ++call) {
      base::Result<std::string> got = token(*src);
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), errSignInExpired()));
      EXPECT_EQ(got.error().Message(), kExpired);
      EXPECT_EQ(refusing.Requests(), call) << "nothing marks the sign-in dead";
    }
    EXPECT_EQ(src->State(), start);
    EXPECT_EQ(persister->saved, start) << "nothing saved";

    // A new sign-in saved by login brings it back.
    OAuthState renewed = signIn(2h, "rt-new");
    renewed.AccessToken = "at-new";
    persister->saved = renewed;
    base::Result<std::string> got = token(*src);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "at-new");
  }
}

TEST_F(TokenSourceTest, OtherRefreshFailuresNameTheCause) {
  std::string closedURL;
  {
    testsupport::LoopbackServer gone;
    gone.Start();
    closedURL = gone.Url("/token");
  }  // stopped: nothing listens on its port any more
  struct Case {
    const char* name;
    int status;  // 0: no server
    std::string message;
  } cases[] = {
      {"500", 500,
       "refresh Quorvane sign-in: exchange Quorvane authorization: server returned "
       "HTTP 500: server_error"},
      {"403", 403,
       "refresh Quorvane sign-in: exchange Quorvane authorization: server returned "
       "HTTP 403: server_error"},
      {"unreachable", 0, "refresh Quorvane sign-in: exchange Quorvane authorization: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenServer failing("none");
    failing.AnswerWith(c.status, R"({"error":"server_error"})");
    OAuthState start = signIn(kStale);
    start.TokenEndpoint = c.status == 0 ? closedURL : failing.Url();
    persister->saved = start;
    auto src = source(start);

    base::Result<std::string> got = token(*src);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(base::Is(got.error(), errSignInExpired()));
    EXPECT_EQ(got.error().Message().substr(0, c.message.size()), c.message);
    if (c.status != 0) {
      EXPECT_EQ(got.error().Message(), c.message);
      const OAuthError* cause = base::As<OAuthError>(got.error());
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->StatusCode, c.status);
    }
    EXPECT_EQ(src->State(), start);
    EXPECT_EQ(persister->saves, 0);
  }
}

TEST_F(TokenSourceTest, LockErrorIsReturnedUnchanged) {
  persister->lockError =
      base::NewError("timed out waiting for another Quorvane process to update the saved sign-in");
  auto src = source(signIn(kStale));
  base::Result<std::string> got = token(*src);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), *persister->lockError));
  EXPECT_EQ(got.error().Message(), persister->lockError->Message());
  EXPECT_EQ(persister->loads, 0);
  EXPECT_EQ(server.Requests(), 0);
}

TEST_F(TokenSourceTest, RefreshSetsNewTokensAndExpiryFromTheClockAfterTheAnswer) {
  // The clock reads in another offset; the expiry is written in UTC.
  clock.Set(*base::Instant::ParseRFC3339("2030-01-01T10:00:00.5+02:00"));
  server.SetLifetime(3600);
  server.OnRequest([this] { clock.Advance(5s); });  // time passes while the request is out
  OAuthState start = signIn(kStale);
  start.RevocationEndpoint = "https://auth.quorvane.example/revoke";
  auto src = source(start, /*withPersister=*/false);

  base::Result<std::string> got = token(*src);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  OAuthState now = src->State();
  OAuthState want = start;
  want.AccessToken = "at-1";
  want.RefreshToken = "rt-1";
  want.ExpiresAt = *base::Instant::ParseRFC3339("2030-01-01T09:00:05.5Z");
  EXPECT_EQ(now, want);
  EXPECT_EQ(now.ExpiresAt.OffsetSeconds(), 0);
}

TEST_F(TokenSourceTest, FailedSaveKeepsTheNewTokenInMemory) {
  persister->saved = signIn(kStale);
  persister->saveError = base::NewError("write .credentials-1: no space left on device");
  auto src = source(signIn(kStale));

  base::Result<std::string> got = token(*src);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(),
            "save refreshed Quorvane sign-in: write .credentials-1: no space left on device");
  EXPECT_TRUE(base::Is(got.error(), *persister->saveError));
  EXPECT_EQ(src->State().AccessToken, "at-1");
  EXPECT_EQ(src->State().RefreshToken, "rt-1");

  got = token(*src);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "at-1");
  EXPECT_EQ(persister->saves, 1) << "a fresh token is not saved again";
  EXPECT_EQ(server.Requests(), 1);
}

// After a refresh whose save failed, the saved file still holds the refresh
// token that was spent. When the new token nears its end, that stale copy
// must not be adopted and spent again: the server has rotated it away.
TEST_F(TokenSourceTest, FailedSaveDoesNotLeadToSpendingTheOldRefreshTokenAgain) {
  persister->saved = signIn(kStale);
  auto src = source(signIn(kStale));

  persister->saveError = base::NewError("rename: device or resource busy");
  ASSERT_FALSE(token(*src).has_value());  // rt-0 -> rt-1, not saved
  clock.Advance(3600s);
  ASSERT_FALSE(token(*src).has_value());  // rt-1 -> rt-2, not saved either
  EXPECT_EQ(persister->saved->RefreshToken, "rt-0");

  persister->saveError.reset();
  clock.Advance(3600s);
  base::Result<std::string> got = token(*src);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, "at-3");
  EXPECT_EQ(server.Spent(), (std::vector<std::string>{"rt-0", "rt-1", "rt-2"}));
  EXPECT_EQ(persister->saved->RefreshToken, "rt-3");

  // Once saved, a newer sign-in in the file is adopted again as usual.
  OAuthState other = signIn(2h, "rt-other");
  other.AccessToken = "at-other";
  persister->saved = other;
  clock.Advance(3600s);
  got = token(*src);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "at-other");
}

// `logout` removed the file while this process still held the sign-in in
// memory: refreshing and saving would sign the user in again.
TEST_F(TokenSourceTest, RemovedSignInIsExpiredAndNeverRefreshedOrSavedAgain) {
  persister->saved.reset();
  auto src = source(signIn(kStale));
  for (int call = 1; call <= 2; ++call) {
    base::Result<std::string> got = token(*src);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), errSignInExpired()));
    EXPECT_EQ(got.error().Message(), kExpired);
  }
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_EQ(persister->saves, 0);
  EXPECT_FALSE(persister->saved.has_value());

  // A token still fresh in memory is handed out as before, without the lock.
  int locks = persister->locks;
  auto fresh = source(signIn(2h));
  base::Result<std::string> got = token(*fresh);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "at-0");
  EXPECT_EQ(persister->locks, locks);

  // Signing in again brings it back.
  OAuthState renewed = signIn(2h, "rt-new");
  renewed.AccessToken = "at-new";
  persister->saved = renewed;
  got = token(*src);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "at-new");
}

// The refresh is held until every caller has called: each counts itself just
// before its call, and then waits inside Token, where nothing shows it. A
// caller that stood still between its count and its call for the whole
// refresh would find the new token ready; the others still share the refresh.
TEST_F(TokenSourceTest, ConcurrentCallersShareOneRefresh) {
  constexpr int kCallers = 8;
  std::atomic<int> calling{0};
  std::atomic<bool> allCalling{false};
  server.OnRequest(
      [&] { allCalling = testsupport::Eventually([&] { return calling == kCallers; }, 10s); });
  persister->saved = signIn(kStale);
  auto src = source(signIn(kStale));
  std::vector<std::string> got(kCallers);
  std::vector<std::thread> callers;
  for (auto& slot : got) {
    callers.emplace_back([&, this] {
      ++calling;
      base::Result<std::string> t = token(*src);
      slot = t.has_value() ? *t : t.error().Message();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_TRUE(allCalling);
  EXPECT_EQ(server.Requests(), 1);
  for (const auto& t : got) EXPECT_EQ(t, "at-1");
}

}  // namespace
}  // namespace mcpclient
