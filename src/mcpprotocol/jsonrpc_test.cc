#include "mcpprotocol/jsonrpc.h"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(idOf(c.line), c.want);
  }
}

TEST(JsonRpcTest, EncodeWritesMembersInOrder) {
  JSONRPCResponse r{"2.0", *json::RawValue::From("7"), std::nullopt,
                    JSONRPCError{-32001, "run login", boost::json::value("d")}};
  EXPECT_EQ(Encode(r), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32001,"message":"run login","data":"d"}})");
  JSONRPCResponse ok{"2.0", std::nullopt, boost::json::value(boost::json::object{{"k", 1}}), std::nullopt};
  EXPECT_EQ(Encode(ok), R"({"jsonrpc":"2.0","id":null,"result":{"k":1}})");
}

}  // namespace
}  // namespace mcpprotocol
