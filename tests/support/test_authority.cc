// Makes the test authority and its server certificates with OpenSSL's X509 and EVP functions.
#include "tests/support/test_authority.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace testsupport {
namespace {

// Builds X.509 certificates in memory for TLS tests: a self-signed authority, then server
// certificates signed by it or by their own key. TestAuthority's constructor makes the key first,
// then the certificate and its PEM text; Issue makes a fresh key, picks a profile for the fault
// and passes both to makeCertificate. A key or certificate that cannot be made records a test
// failure and comes back null, and its PEM text is then empty.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BignumFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

constexpr long kDay = 24 * 60 * 60;
constexpr char kLoopbackNames[] = "IP:127.0.0.1,DNS:localhost";

std::string openSslError() {
  char text[256] = "no OpenSSL error queued";
  // Takes the oldest error from the thread's queue; when the queue is empty the default text
  // stays.
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  return text;
}

Key newKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) ADD_FAILURE() << "make a key: " << openSslError();
  return key;
}

// What goes into one certificate.
struct Profile {
  std::string commonName;
  long validFrom = -kDay;  // seconds from now
  long validTo = kDay;
  std::vector<std::pair<int, std::string>> extensions;  // in OpenSSL's configuration syntax
};

// The context gives OpenSSL the certificates that a value refers to: "hash" is computed from the
// subject's key, and "keyid:always" takes the issuer's key identifier. Both must be in place
// before this is called.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool added = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not it was added.
  X509_EXTENSION_free(ext);
  return added;
}

bool setRandomSerial(X509* cert) {
  Bignum serial(BN_new());
  // At most 63 random bits keep the serial from being negative and within eight bytes.
  return serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// A certificate for `key`, signed by `signer`; with no `issuer`, signed by
// `key` itself.
Cert makeCertificate(const Profile& p, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer) {
  Cert cert(X509_new());
  X509_NAME* subject = cert ? X509_get_subject_name(cert.get()) : nullptr;
  // The chain stops at the first failure, so no later step runs on a half-made certificate.
  bool made =
      subject != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
      setRandomSerial(cert.get()) &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), p.validFrom) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), p.validTo) != nullptr &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(p.commonName.c_str()), -1,
                                 -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1;
  // Extensions go in after the public key, which the "hash" value reads.
  for (const auto& [nid, value] : p.extensions) {
    made = made && addExtension(cert.get(), issuer ? issuer : cert.get(), nid, value);
  }
  // The signature covers everything set above, so signing comes last. X509_sign returns the
  // signature's size, or 0 on failure.
  made = made && X509_sign(cert.get(), issuer ? signer : key, EVP_sha256()) > 0;
  if (!made) {
    ADD_FAILURE() << "make the certificate of " << p.commonName << ": " << openSslError();
    return nullptr;
  }
  return cert;
}

template <class Write>
std::string pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) {
    ADD_FAILURE() << "write PEM: " << openSslError();
    return "";
  }
  char* data = nullptr;
  // The data belongs to the BIO, so it is copied into the string before bio is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* cert) {
  if (cert == nullptr) return "";
  return pem([cert](BIO* b) { return PEM_write_bio_X509(b, cert) == 1; });
}

std::string keyPem(EVP_PKEY* key) {
  if (key == nullptr) return "";
  return pem([key](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
}

Profile serverProfile(CertificateFault fault) {
  Profile p{"quorvane test server", -kDay, kDay, {}};
  // The validity runs from 48 to 24 hours ago, so the certificate has ended while its two dates
  // stay in order.
  if (fault == CertificateFault::kExpired) {
    p.validFrom = -2 * kDay;
    p.validTo = -kDay;
  }
  const std::string names =
      fault == CertificateFault::kWrongHost ? "DNS:elsewhere.quorvane.example" : kLoopbackNames;
  p.extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                  {NID_key_usage, "critical,digitalSignature"},
                  {NID_ext_key_usage, "serverAuth"},
                  {NID_subject_alt_name, names},
                  {NID_subject_key_identifier, "hash"}};
  // A self-signed certificate is its own issuer, so it names no separate authority key.
  if (fault != CertificateFault::kSelfSigned) {
    p.extensions.emplace_back(NID_authority_key_identifier, "keyid:always");
  }
  return p;
}

}  // namespace

struct TestAuthority::Keys {
  Key key;
  Cert cert;
};

TestAuthority::TestAuthority(std::string_view commonName) : keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  // Without a key, cert stays null and the PEM text empty; HashedName and Issue test for the null
  // certificate.
  if (!keys_->key) return;
  Profile p{std::string(commonName),
            -kDay,
            kDay,
            {{NID_basic_constraints, "critical,CA:TRUE"},
             {NID_key_usage, "critical,keyCertSign,cRLSign"},
             {NID_subject_key_identifier, "hash"}}};
  keys_->cert = makeCertificate(p, keys_->key.get(), nullptr, nullptr);
  certificatePem_ = certificatePem(keys_->cert.get());
}

// Defaulted here, where Keys is complete, because unique_ptr needs the full type to delete it.
TestAuthority::~TestAuthority() = default;

std::string TestAuthority::HashedName() const {
  if (!keys_->cert) return "";
  int ok = 0;
  unsigned long hash =
      X509_NAME_hash_ex(X509_get_subject_name(keys_->cert.get()), nullptr, nullptr, &ok);
  if (ok != 1) ADD_FAILURE() << "hash the authority's name: " << openSslError();
  // Eight hex digits, ".0" and the ending zero take 11 of the 16 bytes; a hash of 0x1a2b gives
  // "00001a2b.0".
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", hash);
  return name;
}

ServerIdentity TestAuthority::Issue(CertificateFault fault) const {
  Key key = newKey();
  if (!key || !keys_->cert) return {};
  const bool own = fault == CertificateFault::kSelfSigned;
  // With a null issuer makeCertificate signs with the new key and ignores the signer, so the
  // authority's key goes unused for kSelfSigned.
  Cert cert = makeCertificate(serverProfile(fault), key.get(), own ? nullptr : keys_->cert.get(),
                              keys_->key.get());
  return {certificatePem(cert.get()), keyPem(key.get())};
}

}  // namespace testsupport
