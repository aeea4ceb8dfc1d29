// Whom https servers are verified against where libcurl runs on OpenSSL: hashed folders first, a
// bundle file when needed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process_env.h"

namespace platform {

// Where trusted authorities are kept.
struct TrustLocations {
  // Folders of certificates named by the hash of their subject ("1a2b3c4d.0",
  // as `openssl rehash` makes them): a handshake reads only the few it needs.
  std::vector<std::string> folders;
  // A file of PEM certificates, read whole only when the folders do not know
  // a server's issuer (or there are none); empty for none.
  std::string bundle;
};

// The trust store that OpenSSL's variables name, read through `env`:
// SSL_CERT_FILE a bundle file, SSL_CERT_DIR hashed folders separated by ':'.
// When either is set (an empty value counts as unset), they are the whole
// store. Otherwise the system's: `systemFolder` when it holds at least one
// hashed entry (a folder without one counts as none), and `systemBundle`
// when it is a file. Fails, before anything is read from them, when a folder
// or file that a variable names cannot be read: the variable wrapping the
// file error ("SSL_CERT_FILE: open /x.pem: no such file or directory").
base::Result<TrustLocations> FindTrustLocations(const EnvLookup& env,
                                                const std::string& systemFolder,
                                                const std::string& systemBundle);

// A store of trusted authorities over `locations`, shared by every connection
// of one transport. Its folders are looked up as handshakes need issuers;
// its bundle is read at most once: before the first verification when there
// are no folders, else the first time a chain fails for want of an issuer,
// after which that chain is verified once more. Verification is as strict
// as OpenSSL's own (chain, expiry, purpose); the host name is the caller's
// to check. Safe for concurrent handshakes.
class TlsTrust {
 public:
  explicit TlsTrust(TrustLocations locations);
  ~TlsTrust();
  TlsTrust(const TlsTrust&) = delete;
  TlsTrust& operator=(const TlsTrust&) = delete;

  const TrustLocations& Locations() const;

  // Makes the TLS context `sslCtx` (an SSL_CTX*) verify servers against
  // this store. The trust must outlive the context's handshakes.
  void Install(void* sslCtx) const;

  // Why a chain that verification refused with `verifyResult` (OpenSSL's
  // X509_V_ERR_ code) was refused, when the bundle that might have held its
  // authority could not be read: that reading's error ("tls: read
  // authorities from /x.pem: no certificate in it"). Nothing otherwise.
  std::optional<base::Error> RefusalCause(long verifyResult) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform
