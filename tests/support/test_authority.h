// A certificate authority made at test time, and the server certificates the TLS tests need.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace testsupport {

// A server's certificate chain and private key, both PEM.
struct ServerIdentity {
  std::string certificatePem;
  std::string keyPem;
};

// What a server certificate is wrong about, if anything.
enum class CertificateFault {
  kNone,        // issued by the authority for 127.0.0.1 and localhost, valid now
  kSelfSigned,  // names 127.0.0.1 and localhost, but signed by its own key
  kExpired,     // issued by the authority for 127.0.0.1 and localhost, ended yesterday
  kWrongHost,   // issued by the authority, valid now, for another host name only
};

// A fresh authority (P-256 key, self-signed, valid for a day) whose
// certificate only test code trusts. Fails the current test when OpenSSL
// cannot make it.
class TestAuthority {
 public:
  // Authorities of different names have different names in a hashed folder.
  explicit TestAuthority(std::string_view commonName = "quorvane test authority");
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The authority's certificate, PEM: what a client must trust.
  const std::string& CertificatePem() const { return certificatePem_; }
  // The certificate's file name in a hashed folder of authorities, as
  // `openssl rehash` names it: the hash of its subject, then ".0".
  std::string HashedName() const;

  // A new key and certificate for a server on loopback, with `fault`.
  ServerIdentity Issue(CertificateFault fault = CertificateFault::kNone) const;

 private:
  struct Keys;  // the authority's key and certificate, OpenSSL's objects
  std::unique_ptr<Keys> keys_;
  std::string certificatePem_;
};

}  // namespace testsupport
