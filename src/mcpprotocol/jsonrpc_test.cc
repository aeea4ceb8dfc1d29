// Tests for the JSON-RPC records: ids of every kind and the encoded form.
#include "mcpprotocol/jsonrpc.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "tests/support/deepest_ids.h"
#include "tests/support/small_stack.h"

namespace mcpprotocol {
namespace {

std::string idOf(std::string_view line) {
  JSONRPCRequest req;
  (void)DecodeRequest(line, req);
  return Encode(JSONRPCResponse{"2.0", req.ID, std::nullopt, std::nullopt});
}

TEST(JsonRpcTest, IdKeepsItsKindThroughARoundTrip) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {R"({"id":7})", R"({"jsonrpc":"2.0","id":7})"},
      {R"({"id":1.0})", R"({"jsonrpc":"2.0","id":1})"},
      {R"({"id":12345678901234567890})", R"({"jsonrpc":"2.0","id":12345678901234567000})"},
      {R"({"id":9007199254740993})", R"({"jsonrpc":"2.0","id":9007199254740992})"},
      {R"({"id":"a<b>&"})", R"({"jsonrpc":"2.0","id":"a\u003cb\u003e\u0026"})"},
      {R"({"id":true})", R"({"jsonrpc":"2.0","id":true})"},
      {R"({"id":null})", R"({"jsonrpc":"2.0","id":null})"},
      {R"({"id":{"z":1,"a":[2]}})", R"({"jsonrpc":"2.0","id":{"a":[2],"z":1}})"},
      {R"({"method":"x"})", R"({"jsonrpc":"2.0","id":null})"},
      {R"([{"id":1}])", R"({"jsonrpc":"2.0","id":null})"},
      {R"(42)", R"({"jsonrpc":"2.0","id":null})"},
      // A member of the wrong kind elsewhere does not hide the id.
      {R"({"method":5,"id":"x","jsonrpc":[]})", R"({"jsonrpc":"2.0","id":"x"})"},
      {R"({"ID":3})", R"({"jsonrpc":"2.0","id":3})"},
      // Another member's number beyond the double range, or lone surrogate,
      // does not hide the id.
      {R"({"id":8,"params":{"n":1e400,"m":1e2147483648,"t":"\ud83d"}})",
       R"({"jsonrpc":"2.0","id":8})"},
      {R"({"x":-1e400,"id":"\ud83d cut"})", "{\"jsonrpc\":\"2.0\",\"id\":\"\xEF\xBF\xBD cut\"}"},
      // An id beyond the double range has no JSON form but null.
      {R"({"id":1e400})", R"({"jsonrpc":"2.0","id":null})"},
      {R"({"id":[1,-1e2147483648]})", R"({"jsonrpc":"2.0","id":[1,null]})"},
      {R"({"id":1e-400})", R"({"jsonrpc":"2.0","id":0})"},
      {R"({"id":-0})", R"({"jsonrpc":"2.0","id":-0})"},
      {R"({"id":{"a":1,"a":2}})", R"({"jsonrpc":"2.0","id":{"a":2}})"},
      {R"({"id":7,"Id":null})", R"({"jsonrpc":"2.0","id":7})"},
      {R"({"id":7,"Id":"x"})", R"({"jsonrpc":"2.0","id":"x"})"},
      {R"({"id":7} x)", R"({"jsonrpc":"2.0","id":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(idOf(c.line), c.want);
  }
}

TEST(JsonRpcTest, EncodeWritesMembersInOrder) {
  JSONRPCResponse r{"2.0", *json::RawValue::From("7"), std::nullopt,
                    JSONRPCError{-32001, "run login", boost::json::value("d")}};
  EXPECT_EQ(Encode(r),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32001,"message":"run login","data":"d"}})");
  JSONRPCResponse ok{"2.0", std::nullopt, boost::json::value(boost::json::object{{"k", 1}}),
                     std::nullopt};
  EXPECT_EQ(Encode(ok), R"({"jsonrpc":"2.0","id":null,"result":{"k":1}})");
}

TEST(JsonRpcTest, DecodeRequestReadsEachMember) {
  JSONRPCRequest req;
  ASSERT_TRUE(DecodeRequest(R"({"jsonrpc":"2.0","method":"tools/\u0063all","id":3,)"
                            R"("params": { "b" : [1, 2.50] , "a":null } })",
                            req)
                  .has_value());
  EXPECT_EQ(req.JSONRPC, "2.0");
  EXPECT_EQ(req.Method, "tools/call");
  ASSERT_TRUE(req.ID.has_value());
  EXPECT_EQ(req.ID->Text(), "3");
  // Parameters stay as they stand.
  EXPECT_EQ(req.Params, R"({ "b" : [1, 2.50] , "a":null })");

  JSONRPCRequest wrong;
  base::Result<void> r = DecodeRequest(R"({"method":5,"jsonrpc":[],"id":1})", wrong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "json: cannot decode number into text field \"method\"");
  EXPECT_TRUE(wrong.ID.has_value());

  JSONRPCRequest broken;
  r = DecodeRequest(R"({"id":1,"method":"x")", broken);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "invalid JSON: incomplete JSON");
  EXPECT_FALSE(broken.ID.has_value());
  EXPECT_EQ(broken.Method, "");
}

// An id or parameters nested as deep as a line may nest are read and written
// back within the stack a thread of a Windows program has.
TEST(JsonRpcTest, DeepestIdOnASmallStack) {
  for (const testsupport::DeepLine& c : testsupport::DeepestIdLines()) {
    testsupport::RunOnSmallStack([&] {
      std::string want = R"({"jsonrpc":"2.0","id":)" + c.id + "}";
      EXPECT_TRUE(idOf(c.text) == want);
    });
  }
}

}  // namespace
}  // namespace mcpprotocol
