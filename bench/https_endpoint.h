// The demo endpoint's MCP answers over TLS on 127.0.0.1, with an authority that only a folder of the benchmark's own
// knows.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace bench {

// An https MCP endpoint on loopback answering as the demo endpoint does
// (initialize, ping, tools/list, echo), one thread per connection.
class HttpsEndpoint {
 public:
  // Makes a test authority, issues the server's certificate and puts the
  // authority in a hashed folder of its own (see TrustFolder). With
  // `identityDir`, the server shows server.pem and server.key from there
  // instead, issued by an authority the caller has made the system trust, and
  // there is no folder.
  static base::Result<std::unique_ptr<HttpsEndpoint>> Start(const std::string& identityDir = "");
  ~HttpsEndpoint();
  HttpsEndpoint(const HttpsEndpoint&) = delete;
  HttpsEndpoint& operator=(const HttpsEndpoint&) = delete;

  // "https://127.0.0.1:PORT/mcp".
  std::string MCPURL() const;
  // A folder holding the authority under its hashed name, for SSL_CERT_DIR;
  // empty with an identity from files.
  std::string TrustFolder() const;

 private:
  struct Parts;
  explicit HttpsEndpoint(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace bench
