// Tests for the whole program: the built executable run as a user or an MCP client would.
#include <gtest/gtest.h>

#include "tests/support/loopback_server.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::Environment;
using testsupport::ProgramResult;
using testsupport::Reply;
using testsupport::RunProgram;
using testsupport::SeenRequest;

const std::string kExe = QUORVANE_MCP_EXE;

// An environment with a fresh configuration directory and no credential.
Environment cleanEnv(const Environment& extra = {}) {
  static const testsupport::ProgramHome home;
  return home.Env(extra);
}

TEST(ProgramTest, ExitStatusesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    Environment env;
    int status;
    std::string errStart;
  } cases[] = {
      {{"-h"}, {}, 0, "Usage of quorvane-mcp:\n  -api-key string\n"},
      {{"-timeout", "90"},
       {},
       2,
       "invalid value \"90\" for flag -timeout: parse error\nUsage of quorvane-mcp:\n"},
      {{"--login"}, {}, 2, "flag provided but not defined: -login\nUsage of quorvane-mcp:\n"},
      {{"-url"}, {}, 2, "flag needs an argument: -url\n"},
      // Without a credential the sign-in message comes before any look at the URL.
      {{"-url", ""}, {}, 2, "Sign in first with: quorvane-mcp login\n"},
      {{}, {{"MORLITH_API_KEY", "   "}}, 2, "Sign in first with: quorvane-mcp login\n"},
      {{"-url", ""}, {{"QUORVANE_API_KEY", "k"}}, 1, "QUORVANE_MCP_URL or -url is required\n"},
      // Command words count only first and written exactly.
      {{"Login"}, {{"MORLITH_API_KEY", "k"}}, 0, ""},
      {{"-url", "http://127.0.0.1:1/mcp", "login"}, {{"MORLITH_API_KEY", "k"}}, 0, ""},
      {{"-timeout", "0", "-api-key", "k"}, {}, 0, ""},
      {{"-timeout", "-5s", "-api-key", "k"}, {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramResult r = RunProgram(kExe, c.args, cleanEnv(c.env));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(ProgramTest, BridgesAnExchangeWithOnlyProtocolLinesOnStdout) {
  testsupport::LoopbackServer server({.keepAlive = true});
  server.Handle("POST", "/mcp", [](const SeenRequest& req, Reply& res) {
    if (req.Header("Authorization") != "Bearer k1") {
      res.status = 401;
      return;
    }
    if (req.body.find("\"id\"") == std::string::npos) {
      res.status = 202;
      return;
    }
    res.SetContent("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}", "application/json");
  });
  server.Start();
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "\n"
      // Ctrl-Z is a byte like any other, never the end of the input.
      "\x1a\n"
      "oops\n";
  ProgramResult r = RunProgram(
      kExe, {}, cleanEnv({{"QUORVANE_MCP_URL", server.Url("/mcp")}, {"MORLITH_API_KEY", " k1 "}}),
      input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32001,\"message\":"
            "\"invalid JSON-RPC request\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32001,\"message\":"
            "\"invalid JSON-RPC request\"}}\n");
  server.Stop();
}

TEST(ProgramTest, TooLongLineEndsTheRunWithStatusOne) {
  std::string input = "{\"id\":1}\n" + std::string(8388608, ' ') + "\n";
  ProgramResult r =
      RunProgram(kExe, {"-api-key", "k", "-url", "http://127.0.0.1:1/mcp"}, cleanEnv(), input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("read MCP input: ", 0), 0u) << r.err;
  // The first line was still answered, with the connection failure.
  EXPECT_EQ(r.out.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32001,\"message\":"
                        "\"contact Quorvane MCP endpoint: ",
                        0),
            0u)
      << r.out;
}

// The sign-in commands run from the first word alone; without a saved sign-in
// and without a usable endpoint none of them contacts anything.
TEST(ProgramTest, SignInCommandsWithoutASignIn) {
  const std::string usage = "usage: quorvane-mcp login [--url https://mcp.quorvane.example/mcp]\n";
  struct Case {
    std::vector<std::string> args;
    Environment env;
    int status;
    std::string err;
  } cases[] = {
      {{"status", "extra", "words"}, {}, 1, "not signed in\n"},
      {{"logout"}, {}, 0, ""},
      {{"login", "-h"}, {}, 1, usage},
      {{"login", "--help"}, {}, 1, usage},
      {{"login", "--nope"}, {}, 1, usage},
      {{"login", "-url"}, {}, 1, usage},
      // The default in the message stays the built-in one.
      {{"login", "-x"}, {{"QUORVANE_MCP_URL", "https://127.0.0.1:1/mcp"}}, 1, usage},
      {{"login", "-url", "x"}, {}, 1, "Quorvane MCP URL must be an absolute HTTP(S) URL\n"},
      {{"login", "--url=http://example.com/mcp"},
       {},
       1,
       "Quorvane MCP must use HTTPS outside localhost\n"},
      // The option wins over the variable; words after the options are ignored.
      {{"login", "-url", "ftp://a/b", "extra"},
       {{"QUORVANE_MCP_URL", "http://example.com/mcp"}},
       1,
       "Quorvane MCP URL must be an absolute HTTP(S) URL\n"},
      {{"login", "stray", "-url", "ftp://a/b"},
       {{"QUORVANE_MCP_URL", "http://example.com/mcp"}},
       1,
       "Quorvane MCP must use HTTPS outside localhost\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramResult r = RunProgram(kExe, c.args, cleanEnv(c.env));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
