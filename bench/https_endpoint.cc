// The demo endpoint's MCP answers over the tests' TLS server, for the benchmark's first https replies.
#include "bench/https_endpoint.h"

#include "base/error.h"
#include "demo/mcp_handler.h"
#include "platform/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_authority.h"
#include "tests/support/tls_server.h"

namespace bench {
namespace {

using testsupport::TlsConnection;

// Serves the demo endpoint's MCP answers over TLS. Start settles on an identity, either freshly
// issued by a test authority or read from files, and hands it to a TlsServer that runs answerMCP
// for its connections. That function answers requests in turn until a read comes back empty or a
// write fails. Parts holds the authority, the scratch folder and the server together for as long
// as the endpoint lives.
void answerMCP(TlsConnection& c) {
  for (std::string req = c.ReadRequest(); !req.empty(); req = c.ReadRequest()) {
    std::size_t head = req.find("\r\n\r\n");
    demo::MCPReply reply = demo::AnswerMCP(head == std::string::npos ? "" : std::string_view(req).substr(head + 4));
    if (!c.Write(testsupport::RawResponse(reply.status, reply.body, "Content-Type: application/json\r\n"))) {
      return;
    }
  }
}

// Reads at most 1 MiB (1 << 20 = 1048576 bytes), ample for a PEM certificate or key.
base::Result<std::string> readFile(const std::string& path) {
  base::Result<platform::File> file = platform::File::Open(path);
  if (!file.has_value()) return file.error();
  return file->ReadAtMost(1 << 20);
}

}  // namespace

// Members are destroyed in reverse order, so the server goes first, before the folder and the
// authority.
struct HttpsEndpoint::Parts {
  testsupport::TestAuthority authority{"quorvane benchmark authority"};
  testsupport::TempDir scratch;
  std::string folder;
  std::unique_ptr<testsupport::TlsServer> server;
};

HttpsEndpoint::HttpsEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here because the header only declares Parts, and unique_ptr needs the complete type to
// delete it.
HttpsEndpoint::~HttpsEndpoint() = default;

base::Result<std::unique_ptr<HttpsEndpoint>> HttpsEndpoint::Start(const std::string& identityDir) {
  auto parts = std::make_unique<Parts>();
  testsupport::ServerIdentity identity;
  if (identityDir.empty()) {
    // An empty path or certificate is how these two helpers' failures show, as their constructors
    // return nothing.
    if (parts->scratch.Path().empty() || parts->authority.CertificatePem().empty()) {
      return base::NewError("make the benchmark's authority and its folder");
    }
    parts->folder = parts->scratch / "authorities";
    if (base::Result<void> made = platform::MkdirAll(parts->folder, 0700); !made.has_value()) {
      return made.error();
    }
    // OpenSSL finds an authority in a folder by a file name made from its subject's hash, so the
    // name matters here.
    testsupport::WriteTestFile(parts->folder + "/" + parts->authority.HashedName(), parts->authority.CertificatePem());
    identity = parts->authority.Issue();
  } else {
    base::Result<std::string> cert = readFile(identityDir + "/server.pem");
    if (!cert.has_value()) return cert.error();
    base::Result<std::string> key = readFile(identityDir + "/server.key");
    if (!key.has_value()) return key.error();
    identity = {*cert, *key};
  }
  // In the branch with files, parts->folder was never set, which is why TrustFolder then returns
  // an empty string.
  parts->server = std::make_unique<testsupport::TlsServer>(identity, answerMCP);
  if (parts->server->Port() == 0) return base::NewError("start the https endpoint");
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<HttpsEndpoint>(new HttpsEndpoint(std::move(parts)));
}

std::string HttpsEndpoint::MCPURL() const { return parts_->server->Url("/mcp"); }

std::string HttpsEndpoint::TrustFolder() const { return parts_->folder; }

}  // namespace bench
