// Tests for whom the built program trusts over https: what SSL_CERT_DIR and SSL_CERT_FILE name,
// else the system's store.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_authority.h"
#include "tests/support/tls_server.h"

namespace {

using testsupport::Environment;
using testsupport::ProgramHome;
using testsupport::ProgramResult;
using testsupport::RawResponse;
using testsupport::RunProgram;
using testsupport::TestAuthority;
using testsupport::TlsConnection;
using testsupport::TlsServer;
using testsupport::WriteTestFile;

// Runs the program once per certificate setting against a single TLS endpoint, and compares its
// exit status, both output streams and the number of connections it made. The endpoint's
// certificate is issued by an authority created for the test, whose own certificate is stored both
// in a folder and as a bundle file. Each case names one of these, neither, or a file that does not
// exist.
const std::string kExe = QUORVANE_MCP_EXE;
const std::string kReply = R"({"jsonrpc":"2.0","id":1,"result":{}})";

// Serves requests on one connection until the client closes it. When the client refuses the
// certificate, the first read comes back empty and nothing is written. The reply's fixed id of 1
// matches the one request the test sends.
void mcpEndpoint(TlsConnection& c) {
  for (std::string req = c.ReadRequest(); !req.empty(); req = c.ReadRequest()) {
    if (!c.Write(RawResponse(200, kReply, "Content-Type: application/json\r\n"))) return;
  }
}

TEST(TlsProgramTest, TrustsWhatTheVariablesNameElseTheSystemsStore) {
  TestAuthority authority;
  TlsServer endpoint(authority.Issue(), mcpEndpoint);
  ProgramHome home;
  const std::string folder = home / "authorities", bundle = home / "bundle.pem";
  const std::string missing = home / "missing.pem";
  base::Result<void> made = platform::MkdirAll(folder, 0700);
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  WriteTestFile(folder + "/" + authority.HashedName(), authority.CertificatePem());
  WriteTestFile(bundle, authority.CertificatePem());
  // The part both failures share; each case adds its reason and the closing quote and braces. The
  // backslashes are literal in these raw strings, since the URL's quotes appear escaped inside the
  // JSON message.
  const std::string failed = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":)"
                             R"("contact Quorvane MCP endpoint: Post \")" +
                             endpoint.Url("/mcp") + R"(\": )";
  struct Case {
    const char* name;
    Environment env;
    std::string out;
    // A refused certificate still costs 1 connection, because it is only seen during the
    // handshake. The missing file gives 0, even though that case also names a usable folder.
    int connections;  // what the endpoint accepts
  } cases[] = {
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", folder}}, kReply + "\n", 1},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", bundle}}, kReply + "\n", 1},
      {"neither: the system's store, which does not know the authority",
       {},
       failed + R"(tls: SSL certificate problem: unable to get local issuer certificate"}})" + "\n",
       1},
      {"a missing SSL_CERT_FILE, before anything is sent",
       {{"SSL_CERT_FILE", missing}, {"SSL_CERT_DIR", folder}},
       failed + "SSL_CERT_FILE: open " + missing + R"(: no such file or directory"}})" + "\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The endpoint is shared and its count is a running total, so each case looks at the
    // difference.
    const int before = endpoint.Accepted();
    ProgramResult r =
        RunProgram(kExe, {"-url", endpoint.Url("/mcp"), "-api-key", "key"}, home.Env(c.env),
                   R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                   "\n");
    // Holds for the failing cases too: the error travels as a JSON-RPC reply on standard output,
    // not as an exit status.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(endpoint.Accepted() - before, c.connections);
  }
}

}  // namespace
