// The libcurl transport made with settings of its own, for code that must choose whom it trusts.
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.h"

namespace platform {

struct CurlTransportOptions {
  // PEM certificates of the only authorities that https servers are
  // verified against, in place of any other; empty means those that
  // SSL_CERT_FILE and SSL_CERT_DIR name, else the system's.
  std::string authoritiesPem;
  // The system's hashed folder and bundle file, in place of those libcurl
  // was built to use (/etc/ssl/certs and its ca-certificates.crt on Debian);
  // empty means those. For tests.
  std::string systemCertFolder = {};
  std::string systemCertBundle = {};
};

// A transport like DefaultTransport (its own connections), with `options`.
// Safe for concurrent use; the returned transport may be destroyed once its
// exchanges have ended.
//
// Trust, unless `authoritiesPem` is given: SSL_CERT_FILE (a PEM bundle) and
// SSL_CERT_DIR (hashed folders separated by ':') as this process's
// environment has them when the transport is made; when either is set, they
// are the whole store. Otherwise the system's hashed folder, with its bundle
// read only when the folder does not know a server's issuer (or holds no
// hashed entry). When a file or folder that a variable names cannot be read,
// every https request fails with that error, before anything is sent.
std::shared_ptr<HttpTransport> NewCurlTransport(CurlTransportOptions options);

}  // namespace platform
