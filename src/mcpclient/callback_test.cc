// Tests for the sign-in callback: its pages, its one delivery and pasted input, on loopback.
#include "mcpclient/callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "tests/support/browse.h"
#include "tests/support/memory_pipe.h"
#include "tests/support/wait.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;

// Checks the callback in three settings: over real HTTP on loopback, on a bare CallbackInbox
// shared by threads, and through pasted lines. In each, the outcome is read by WaitUntil, mostly
// with the present moment as its limit, which takes whatever is in the slot without waiting.
// Taking a result empties the slot but leaves the inbox closed to further deliveries, so a test
// that needs a new delivery needs a new inbox. The state below is the one the inboxes are made
// with, and the test queries spell it out literally.
constexpr char kState[] = "st4te-_X";

// A callback server as a sign-in runs it: the real HTTP server on loopback
// with callbackHandler as its only handler.
class CallbackServer {
 public:
  // Failures are reported with ADD_FAILURE and a plain return, because the fatal ASSERT macros
  // cannot be used in a constructor.
  CallbackServer() : inbox_(std::make_shared<CallbackInbox>(kState)) {
    // Port 0 lets the system pick a free port, so servers of different tests do not collide; Send
    // asks the server for the address it got.
    auto listener = platform::TcpListener::Listen("127.0.0.1:0");
    if (!listener.has_value()) {
      ADD_FAILURE() << listener.error().Message();
      return;
    }
    auto server = platform::HttpServer::Serve(
        std::move(listener).value(),
        [inbox = inbox_](const platform::ServerRequest& req) {
          return callbackHandler(*inbox, req);
        },
        platform::HttpServer::Options{.readHeaderTimeout = 10s});
    if (!server.has_value()) {
      ADD_FAILURE() << server.error().Message();
      return;
    }
    server_ = std::move(server).value();
  }

  platform::HttpResponse Send(const std::string& method, const std::string& target) {
    return testsupport::Browse("http://" + server_->Address() + target, method);
  }
  platform::HttpResponse Get(const std::string& target) { return Send("GET", target); }

  // The result delivered so far, taken out of the queue.
  std::optional<callbackResult> Delivered() { return inbox_->WaitUntil(base::Clock::now()); }

 private:
  std::shared_ptr<CallbackInbox> inbox_;
  // Declared after inbox_, so it is destroyed first.
  std::unique_ptr<platform::HttpServer> server_;
};

std::string pageOf(bool success) { return std::string(success ? kSuccessPage : kFailurePage); }

// The status is 200 on the failure page too: a sign-in that failed is told from one that succeeded
// by the body alone.
void expectPage(const platform::HttpResponse& res, bool success) {
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.Header("Cache-Control"), "no-store");
  EXPECT_EQ(res.body, pageOf(success));
}

// Page and delivery are checked separately because they can disagree: a matching callback with an
// error, a blank code or no code at all shows the failure page, yet still delivers and so uses up
// the one delivery. Only a state that does not match delivers nothing.
TEST(CallbackTest, PagesAndDeliveries) {
  struct Case {
    std::string name, target;
    bool successPage;
    std::optional<callbackResult> delivered;
  } cases[] = {
      {"code", "/callback?code=abc&state=st4te-_X", true, callbackResult{"abc", ""}},
      {"escaped path", "/%63allback?state=st4te-_X&code=abc", true, callbackResult{"abc", ""}},
      {"code with spaces around, kept", "/callback?state=st4te-_X&code=+a%20b+", true,
       callbackResult{" a b ", ""}},
      {"pair with a semicolon dropped", "/callback?state=st4te-_X&code=abc&x=1;code=y", true,
       callbackResult{"abc", ""}},
      {"first state counts", "/callback?state=st4te-_X&state=other&code=abc", true,
       callbackResult{"abc", ""}},
      {"description without error ignored",
       "/callback?state=st4te-_X&code=abc&error_description=odd", true, callbackResult{"abc", ""}},
      {"wrong state", "/callback?state=other&code=abc", false, std::nullopt},
      {"state differs in case", "/callback?state=ST4TE-_X&code=abc", false, std::nullopt},
      {"state with a space after it", "/callback?state=st4te-_X+&code=abc", false, std::nullopt},
      {"second state does not count", "/callback?state=other&state=st4te-_X&code=abc", false,
       std::nullopt},
      {"missing state", "/callback?code=abc", false, std::nullopt},
      {"no query", "/callback", false, std::nullopt},
      {"error and description",
       "/callback?state=st4te-_X&error=access_denied&error_description=User+said+no", false,
       callbackResult{"", "access_denied: User said no"}},
      {"error alone", "/callback?state=st4te-_X&error=access_denied", false,
       callbackResult{"", "access_denied"}},
      {"code and error", "/callback?state=st4te-_X&code=abc&error=server_error", false,
       callbackResult{"abc", "server_error"}},
      {"neither code nor error", "/callback?state=st4te-_X", false, callbackResult{"", ""}},
      {"empty code", "/callback?state=st4te-_X&code=", false, callbackResult{"", ""}},
      // A code of white space only is no code: the sign-in fails on it, and
      // the page says so.
      {"white-space code", "/callback?state=st4te-_X&code=+%09+", false,
       callbackResult{" \t ", ""}},
      {"no-break-space code", "/callback?state=st4te-_X&code=%C2%A0", false,
       callbackResult{"\xC2\xA0", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, since an inbox accepts one result in its life and the next case
    // would find it closed.
    CallbackServer server;
    expectPage(server.Get(c.target), c.successPage);
    // No waiting is needed: callbackHandler delivers before it returns the response, so once the
    // page has arrived the result is in the slot.
    std::optional<callbackResult> got = server.Delivered();
    // Fatal, so that the comparison below never reads an expected result that is absent.
    ASSERT_EQ(got.has_value(), c.delivered.has_value());
    if (got) {
      EXPECT_EQ(got->code, c.delivered->code);
      EXPECT_EQ(got->err, c.delivered->err);
    }
  }
}

// The path is compared after decoding, whole and with case: "/callback%2F" becomes "/callback/"
// and is refused, as is "/Callback". Each target carries the right state and a code, so only the
// path or the method can be the reason for the 404.
TEST(CallbackTest, OtherPathsAndMethodsGetTheStandardNotFound) {
  struct Case {
    std::string method, target;
  } cases[] = {
      {"GET", "/callback/?state=st4te-_X&code=abc"},
      {"GET", "/callback%2F?state=st4te-_X&code=abc"},
      {"GET", "/Callback?state=st4te-_X&code=abc"},
      {"GET", "/?state=st4te-_X&code=abc"},
      {"HEAD", "/callback?state=st4te-_X&code=abc"},
      {"POST", "/callback?state=st4te-_X&code=abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    CallbackServer server;
    platform::HttpResponse res = server.Send(c.method, c.target);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.Header("Cache-Control"), "");
    EXPECT_EQ(res.body, c.method == "HEAD" ? "" : "404 page not found\n");
    if (c.method == "HEAD") {
      // A reply to HEAD has no body but still announces the length of the one left out: "404 page
      // not found\n" is 19 bytes.
      EXPECT_EQ(res.Header("Content-Length"), "19");
    }
    EXPECT_FALSE(server.Delivered().has_value());
    // The wait goes on: a right callback afterwards still delivers.
    expectPage(server.Get("/callback?state=st4te-_X&code=abc"), true);
    EXPECT_TRUE(server.Delivered().has_value());
  }
}

// Of two matching callbacks only the first result counts; each still gets
// the page its own content calls for.
TEST(CallbackTest, OnlyTheFirstMatchingCallbackIsDelivered) {
  struct Case {
    std::string first, second;
    bool firstSuccess, secondSuccess;
    callbackResult delivered;
  } cases[] = {
      {"/callback?state=st4te-_X&code=one",
       "/callback?state=st4te-_X&error=access_denied",
       true,
       false,
       {"one", ""}},
      {"/callback?state=st4te-_X&error=access_denied",
       "/callback?state=st4te-_X&code=two",
       false,
       true,
       {"", "access_denied"}},
      {"/callback?state=st4te-_X&code=one",
       "/callback?state=st4te-_X&code=two",
       true,
       true,
       {"one", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    CallbackServer server;
    expectPage(server.Get(c.first), c.firstSuccess);
    // The second page comes from the second query alone; deliverResult drops the late result
    // without telling the handler.
    expectPage(server.Get(c.second), c.secondSuccess);
    std::optional<callbackResult> got = server.Delivered();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->code, c.delivered.code);
    EXPECT_EQ(got->err, c.delivered.err);
    // The first read emptied the slot, so a second result that had been queued would show up here.
    EXPECT_FALSE(server.Delivered().has_value());
  }
}

// Many tasks delivering at once put exactly one result into the queue, and
// none of them blocks although nobody reads it.
TEST(CallbackTest, ConcurrentDeliveriesLeaveExactlyOneResult) {
  CallbackInbox inbox(kState);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&inbox, i] {
      // 8 threads with 50 calls each make 400 attempts, of which one may win.
      for (int k = 0; k < 50; ++k) inbox.deliverResult(std::to_string(i), {});
    });
  }
  for (auto& t : threads) t.join();
  std::optional<callbackResult> got = inbox.WaitUntil(base::Clock::now());
  ASSERT_TRUE(got.has_value());
  // Which thread wins is open, but each delivers its index, 0 to 7, so the code is a single digit.
  EXPECT_EQ(got->code.size(), 1u);
  EXPECT_FALSE(inbox.WaitUntil(base::Clock::now()).has_value());
}

// The interrupt comes once the waiter is blocked: one that came first would
// end the wait at its first look, and no wake-up would be tested.
TEST(CallbackTest, InterruptEndsTheWaitWithoutAResult) {
  CallbackInbox inbox(kState);
  // A plain bool is enough: the other thread writes it, and this one reads it only after join.
  bool sawWaiter = false;
  std::thread interrupter([&] {
    // WaitUntil raises the count while holding the mutex and lets go of it only inside the wait. A
    // count of 1, read under the same mutex, therefore means that the waiter is blocked and not
    // merely on its way.
    sawWaiter = testsupport::Eventually([&] { return inbox.WaitersForTesting() == 1; }, 10s);
    inbox.Interrupt();
  });
  const base::Clock::time_point start = base::Clock::now();
  // Not a fatal check: returning before join would destroy a running std::thread, which ends the
  // whole program.
  EXPECT_FALSE(inbox.WaitUntil(start + 60s).has_value());
  // Ended by the interrupt, not at the limit: far below it however loaded the machine.
  EXPECT_LT(base::Clock::now() - start, 30s);
  interrupter.join();
  EXPECT_TRUE(sawWaiter);
  EXPECT_EQ(inbox.WaitersForTesting(), 0);
  // An interrupt lasts, but it does not close the inbox: a later delivery still fills the slot,
  // and the next wait returns at once with that result.
  inbox.deliverResult("abc", {});
  EXPECT_TRUE(inbox.WaitUntil(base::Clock::now() + 60s).has_value());
}

// Runs the reader on the calling thread until it ends, so everything it will ever deliver is in
// the slot before the look at it.
std::optional<callbackResult> readAll(std::string input) {
  CallbackInbox inbox(kState);
  base::StringReader in(std::move(input));
  readManualInput(inbox, in);
  return inbox.WaitUntil(base::Clock::now());
}

// Lines that cannot be used are skipped, but the first one with the right state ends the reader,
// even if it brings an error or no code; the "later" lines would show up if it read on. The length
// cases sit on either side of the limit: the text before the padding is 30 bytes, so 65535 - 30
// fillers make a line of exactly 65535 bytes. One byte more ends the reader, and the good line
// after it must stay unread.
TEST(CallbackTest, ManualInputDeliversTheFirstMatchingLine) {
  struct Case {
    std::string name, input;
    std::optional<callbackResult> delivered;
  } cases[] = {
      {"full callback URL", "http://127.0.0.1:5000/callback?state=st4te-_X&code=abc\n",
       callbackResult{"abc", ""}},
      {"bare query, white space and CRLF", " \t?code=abc&state=st4te-_X \r\n",
       callbackResult{"abc", ""}},
      {"last line without line feed", "?state=st4te-_X&code=abc", callbackResult{"abc", ""}},
      {"fragment dropped", "?state=st4te-_X&code=abc#top\n", callbackResult{"abc", ""}},
      {"unusable lines skipped",
       "not a url\n"
       "http://[::1/callback?state=st4te-_X&code=bad-host\n"
       "http://127.0.0.1:5000/callback\n"
       "http://127.0.0.1:5000/callback?\n"
       "?state=wrong&code=abc\n"
       "?code=abc\n"
       "\n"
       "?state=st4te-_X&code=good\n",
       callbackResult{"good", ""}},
      {"matching line with an error ends the wait too",
       "?state=st4te-_X&error=access_denied&error_description=no\n?state=st4te-_X&code=later\n",
       callbackResult{"", "access_denied: no"}},
      {"matching line without code", "?state=st4te-_X\n?state=st4te-_X&code=later\n",
       callbackResult{"", ""}},
      {"nothing matches", "?state=wrong&code=abc\nhello\n", std::nullopt},
      {"empty stream", "", std::nullopt},
      {"line of 65535 bytes",
       "?state=st4te-_X&code=long&pad=" + std::string(65535 - 30, 'p') + "\n",
       callbackResult{"long", ""}},
      {"line of 65536 bytes ends the reader",
       "?state=st4te-_X&code=long&pad=" + std::string(65536 - 30, 'p') +
           "\n?state=st4te-_X&code=after\n",
       std::nullopt},
      {"line far over the limit ends the reader",
       std::string(70000, 'x') + "\n?state=st4te-_X&code=after\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<callbackResult> got = readAll(c.input);
    ASSERT_EQ(got.has_value(), c.delivered.has_value());
    if (got) {
      EXPECT_EQ(got->code, c.delivered->code);
      EXPECT_EQ(got->err, c.delivered->err);
    }
  }
}

TEST(CallbackTest, ManualInputReadErrorEndsTheReaderWithoutDelivery) {
  CallbackInbox inbox(kState);
  testsupport::MemoryPipe in;
  // One complete line with a wrong state, which is skipped, then the start of another that the
  // failure cuts off. All of it is set up beforehand, so the reader can run on this thread.
  in.Write("?state=wrong&code=abc\n?state=st4te");
  in.Fail("broken pipe");
  readManualInput(inbox, in);
  EXPECT_FALSE(inbox.WaitUntil(base::Clock::now()).has_value());
}

// The reader task owns its share of the inbox and the stream: it goes on
// after every other holder has let go, and its delivery then is harmless.
TEST(CallbackTest, ManualInputTaskOutlivesItsStarter) {
  auto pipe = std::make_shared<testsupport::MemoryPipe>();
  auto inbox = std::make_shared<CallbackInbox>(kState);
  // Watches the inbox without owning a share, so it expires as soon as the last owner is gone.
  std::weak_ptr<CallbackInbox> watch = inbox;
  // The inbox is moved in, which leaves the task as its only owner; the pipe is copied, since the
  // test still has to write to it.
  ASSERT_TRUE(startManualInput(std::move(inbox), pipe).has_value());
  pipe->Write("?state=wrong\n");
  // A line with the wrong state does not end the reader, so the task must still hold the inbox.
  EXPECT_FALSE(watch.expired());
  pipe->Write("?state=st4te-_X&code=late\n");
  // The thread is detached and cannot be joined. The inbox expiring is the sign that
  // readManualInput has returned and the task has released what it owned.
  EXPECT_TRUE(testsupport::Eventually([&] { return watch.expired(); }, 10s))
      << "reader still running after its matching line";
}

}  // namespace
}  // namespace mcpclient
