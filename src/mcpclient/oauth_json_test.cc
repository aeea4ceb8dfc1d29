// Tests for the OAuth error and the JSON exchanges against real loopback servers.
#include "mcpclient/oauth_json.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "mcpclient/oauth_error.h"
#include "tests/support/loopback_server.h"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::RawConnection;
using testsupport::RawServer;

// Checks OAuthError by itself, then runs getJSON, and through it doJSON and decodeAnswer, against
// loopback servers. An exchange test starts a server, fetches its URL into a Record and looks at
// both the Result and the Record. Answering gives complete HTTP replies with a chosen status and
// body; RawServer writes the bytes by hand, for replies that stop short, stall or never come.
// Failures are told apart by kind: an OAuthError for another status, the JSON reader's message for
// a bad body, and the HTTP client's error for a broken exchange.
TEST(OAuthErrorTest, MessageShowsStatusCodeAndDescription) {
  struct Case {
    int status;
    std::string code, description, message;
  } cases[] = {
      {400, "invalid_grant", "Token expired",
       "server returned HTTP 400: invalid_grant (Token expired)"},
      {503, "", "", "server returned HTTP 503"},
      {400, "", "Token expired", "server returned HTTP 400 (Token expired)"},
      {401, "invalid_client", "", "server returned HTTP 401: invalid_client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    base::Error err = NewOAuthError(c.status, c.code, c.description);
    EXPECT_EQ(err.Message(), c.message);
    const OAuthError* oauth = base::As<OAuthError>(base::Wrap("outer", base::Wrap("inner", err)));
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->StatusCode, c.status);
    EXPECT_EQ(oauth->Code, c.code);
    EXPECT_EQ(oauth->Description, c.description);
  }
}

// 399 and 402 guard the edges of the accepted pair, and 403 and 429 show that other client errors
// do not count. The code is "invalid_grant" for each status, so the result can only come from the
// status.
TEST(OAuthErrorTest, RejectedOnlyFor400And401) {
  for (int status : {0, 200, 201, 302, 399, 400, 401, 402, 403, 404, 429, 500, 503}) {
    SCOPED_TRACE(status);
    OAuthError err(status, "invalid_grant", "");
    EXPECT_EQ(err.Rejected(), status == 400 || status == 401);
  }
}

// The record the exchanges below decode into.
struct Record {
  std::string name;
  // Starts at 0, which is what the tables below expect when a body has no count.
  std::int64_t count = 0;
};

// The set keeps pointers into `*r`, so the record must stay in place until the decoding is over.
json::FieldSet fieldsOf(Record* r) {
  json::FieldSet f;
  f.Text("name", &r->name).Int64("count", &r->count);
  return f;
}

// A server that answers every GET and POST with one status and body.
class Answering {
 public:
  // Handlers are in place before Start, and the server runs once the constructor returns, so Url
  // can be used straight away.
  Answering(int status, std::string body, std::string contentType = "application/json") {
    // Captures by copy, because the handler runs after the constructor's parameters are gone.
    auto handler = [=](const testsupport::SeenRequest&, testsupport::Reply& res) {
      res.status = status;
      res.SetContent(body, contentType);
    };
    server_.Handle("GET", ".*", handler).Handle("POST", ".*", handler);
    server_.Start();
  }
  std::string Url(std::string_view path = "/doc") const { return server_.Url(path); }
  std::vector<testsupport::SeenRequest> Seen() const { return server_.Seen(); }

 private:
  LoopbackServer server_;
};

// The client and the field set are temporaries that last until getJSON returns, which is enough
// since the call finishes its exchange first. The limit of 10 seconds keeps a server that never
// answers from hanging the test.
base::Result<void> getRecord(std::string_view url, Record* r) {
  return getJSON(base::Context::Background(), platform::HttpClient(10s), url, fieldsOf(r));
}

// In the "exact name wins" row the folded name comes first, so taking the first match would give
// "folded". The row with trailing text holds a second object whose name "d" must not replace "c".
TEST(DoJSONTest, ExpectedStatusDecodesTheFirstValue) {
  struct Case {
    const char* name;
    std::string body;
    Record want;
  } cases[] = {
      {"plain", R"({"name":"a","count":3})", {"a", 3}},
      {"unknown members ignored", R"({"x":[1,{}],"name":"a","y":null})", {"a", 0}},
      {"names matched without case", R"({"NAME":"b","Count":4})", {"b", 4}},
      {"exact name wins", R"({"Name":"folded","name":"exact"})", {"exact", 0}},
      {"null leaves the field", R"({"name":null,"count":2})", {"", 2}},
      {"whole document null", "null", {"", 0}},
      {"anything after the value", R"({"name":"c"} trailing {"name":"d")", {"c", 0}},
      {"white space around", " \r\n\t{\"name\":\"e\"}\n\n", {"e", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answering server(200, c.body);
    Record got;
    base::Result<void> r = getRecord(server.Url(), &got);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.count, c.want.count);
  }
}

// The rows fail at three depths: no complete value, a value that is no record, and a member of the
// wrong type. 3.0 and 3e2 are whole numbers by value but are refused for how they are written, and
// 9223372036854775808 is one more than the largest signed 64-bit integer.
TEST(DoJSONTest, BodyThatDoesNotDecodeGivesTheReadersError) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  } cases[] = {
      {"empty", "", "invalid JSON: incomplete JSON"},
      {"blank", "  \n", "invalid JSON: incomplete JSON"},
      {"truncated", R"({"name":"a","cou)", "invalid JSON: incomplete JSON"},
      {"not JSON", "<html>ok</html>", "invalid JSON: syntax error"},
      {"array", R"([{"name":"a"}])", "json: cannot decode array into record"},
      {"string", R"("name")", "json: cannot decode string into record"},
      {"text field of another type", R"({"name":5})",
       "json: cannot decode number into text field \"name\""},
      {"quoted number", R"({"count":"3"})",
       "json: cannot decode string into integer field \"count\""},
      {"fraction", R"({"count":3.0})", "json: cannot decode number into integer field \"count\""},
      {"exponent", R"({"count":3e2})", "json: cannot decode number into integer field \"count\""},
      {"beyond 64 bits", R"({"count":9223372036854775808})",
       "json: cannot decode number into integer field \"count\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answering server(200, c.body);
    Record got;
    base::Result<void> r = getRecord(server.Url(), &got);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
    // A bad body under the expected status must not pass for a refusal by the server.
    EXPECT_EQ(base::As<OAuthError>(r.error()), nullptr);
  }
}

TEST(DoJSONTest, FirstValueMustEndWithinOneMebibyte) {
  // {"name":"xxx...x"} padded so that its last byte is byte number `size`.
  auto document = [](std::size_t size) {
    const std::string open = R"({"name":")", close = R"("})";
    // The frame takes 9 + 2 = 11 bytes, so a size of 1048576 gets 1048565 times x. A size below 11
    // would wrap around in this unsigned subtraction.
    return open + std::string(size - open.size() - close.size(), 'x') + close;
  };
  struct Case {
    const char* name;
    std::string body;
    bool decodes;
  } cases[] = {
      {"ends on the last byte of the cap", document(1 << 20), true},
      {"ends one byte after the cap", document((1 << 20) + 1), false},
      {"ends within the cap, 8 MiB follow", R"({"name":"short"})" + std::string(8 << 20, ' '),
       true},
      {"never ends", document(4 << 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answering server(200, c.body);
    Record got;
    base::Result<void> r = getRecord(server.Url(), &got);
    // The message is asked for only when there is an error, as this check also fails when an
    // overlong body decodes.
    EXPECT_EQ(r.has_value(), c.decodes) << (r.has_value() ? "" : r.error().Message());
    if (!r.has_value()) {
      // There is no separate error for size: a body cut at the cap looks like JSON that stops too
      // early.
      EXPECT_EQ(r.error().Message(), "invalid JSON: incomplete JSON");
    }
  }
}

// The code and description are taken together or not at all: a valid "invalid_grant" is dropped
// when the description beside it is an array. The 201 row shows that only the exact expected
// status counts, not the whole 2xx range.
TEST(DoJSONTest, OtherStatusGivesAnOAuthError) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string code, description;
  } cases[] = {
      {"error body", 400, R"({"error":"invalid_grant","error_description":"Token expired"})",
       "invalid_grant", "Token expired"},
      {"code alone", 401, R"({"error":"invalid_client"})", "invalid_client", ""},
      {"names without case, more after", 403, R"({"ERROR":"denied","other":1} <html>)", "denied",
       ""},
      {"HTML", 400, "<html><body>Bad Request</body></html>", "", ""},
      {"error is a number", 400, R"({"error":5,"error_description":"kept out"})", "", ""},
      {"description of another type", 400, R"({"error":"invalid_grant","error_description":[]})",
       "", ""},
      {"empty", 503, "", "", ""},
      {"array", 500, R"(["server_error"])", "", ""},
      {"success record with a success status of another kind", 201, R"({"name":"a"})", "", ""},
      {"a redirect without Location", 302, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answering server(c.status, c.body);
    Record got;
    base::Result<void> r = getRecord(server.Url(), &got);
    ASSERT_FALSE(r.has_value());
    const OAuthError* oauth = base::As<OAuthError>(r.error());
    ASSERT_NE(oauth, nullptr) << r.error().Message();
    EXPECT_EQ(oauth->StatusCode, c.status);
    EXPECT_EQ(oauth->Code, c.code);
    EXPECT_EQ(oauth->Description, c.description);
    // The 201 body holds a name, so this shows that an unexpected status never reaches the
    // caller's record.
    EXPECT_EQ(got.name, "");
  }
}

TEST(DoJSONTest, ErrorBodyIsReadThroughTheCapToo) {
  // The description alone is as long as the cap, so the closing quote and brace fall beyond it.
  // The value never ends for the reader, and even the code near the start is given up.
  std::string body =
      R"({"error":"invalid_grant","error_description":")" + std::string(1 << 20, 'x') + R"("})";
  Answering server(400, body);
  Record got;
  base::Result<void> r = getRecord(server.Url(), &got);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "server returned HTTP 400");
}

// The first two replies promise 100 bytes but send 12 and 25, each a complete JSON object, so only
// the length betrays the cut. The 400 reply must still give the client's error, because doJSON
// looks at bodyError before it looks at the status.
TEST(DoJSONTest, NoResponseOrACutBodyGivesTheClientsError) {
  RawServer cut([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"name\":\"a\"}");
  });
  RawServer cutError([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 100\r\n\r\n{\"error\":\"invalid_grant\"}");
  });
  RawServer silent([](RawConnection& c) { c.ReadRequest(); });
  struct Case {
    const char* name;
    std::string url;
    std::string cause;
  } cases[] = {
      {"body cut short", cut.Url("/doc"), "unexpected EOF"},
      {"error body cut short", cutError.Url("/doc"), "unexpected EOF"},
      {"no response", silent.Url("/doc"), "server closed the connection without a response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record got;
    base::Result<void> r = getRecord(c.url, &got);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "Get \"" + c.url + "\": " + c.cause);
    EXPECT_EQ(base::As<OAuthError>(r.error()), nullptr);
  }
}

TEST(DoJSONTest, TimeLimitCoversTheBody) {
  RawServer stalled([](RawConnection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"name\":\"a\"}");
    // Holds the connection open well past the client's 300 ms. Without this wait the body would
    // count as cut short, and the test would no longer show that the time limit still runs after
    // the headers have arrived.
    c.WaitForStop(10s);
  });
  Record got;
  base::Result<void> r = getJSON(base::Context::Background(), platform::HttpClient(300ms),
                                 stalled.Url("/doc"), fieldsOf(&got));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded())) << r.error().Message();
}

TEST(GetJSONTest, SendsAPlainGetWithoutHeadersOfItsOwn) {
  Answering server(200, R"({"name":"a"})");
  Record got;
  base::Result<void> r = getRecord(server.Url("/a/b?c=d"), &got);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  std::vector<testsupport::SeenRequest> seen = server.Seen();
  ASSERT_EQ(seen.size(), 1u);
  // A single request was seen, so index 0 is the whole exchange. The path is recorded without the
  // query "c=d".
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/a/b");
  EXPECT_EQ(seen[0].body, "");
  for (const char* name : {"Content-Type", "Authorization", "Content-Length"}) {
    EXPECT_FALSE(seen[0].HasHeader(name)) << name;
  }
}

// The bracket is never closed, so platform::NewRequest fails and doJSON is not reached. The
// message starts with "parse", not with the "Get" that the client's own errors carry.
TEST(GetJSONTest, UrlThatDoesNotParseFailsBeforeAnythingIsSent) {
  Record got;
  base::Result<void> r = getRecord("http://[::1/doc", &got);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "parse \"http://[::1/doc\": invalid URL");
}

}  // namespace
}  // namespace mcpclient
