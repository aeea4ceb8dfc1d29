// The trust store of the libcurl transport on OpenSSL: hashed folders looked up lazily, the bundle
// read on demand.
//
// Reading a bundle of a hundred and fifty authorities costs OpenSSL 3 some
// 40 ms, more than the rest of a first https exchange on loopback, and a
// libcurl told of both the bundle and the folder reads the bundle for every
// new connection. A hashed folder holds the same authorities, each in a file
// named by its subject's hash, so a handshake reads only its issuer's. The
// bundle is still read when the folder does not know an issuer: a
// certificate appended to it without rehashing is trusted all the same.
#include "platform/tls_trust_openssl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace platform {
namespace {

constexpr char kFileVariable[] = "SSL_CERT_FILE";
constexpr char kFolderVariable[] = "SSL_CERT_DIR";
// Far beyond any bundle; a file larger than this is not one.
constexpr std::size_t kMaxBundleBytes = 64 << 20;

std::optional<std::string> setValue(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// "1a2b3c4d.0": a certificate's link in a hashed folder (CRLs are ".r0").
bool isHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) &&
         std::all_of(name.begin() + 9, name.end(), digit);
}

bool holdsHashedEntry(const std::string& folder) {
  base::Result<std::vector<std::string>> names = ReadDirNames(folder);
  return names.has_value() && std::any_of(names->begin(), names->end(),
                                          [](const std::string& n) { return isHashedName(n); });
}

// Opening and reading a byte is what tells a readable file: a folder opens too.
base::Result<void> checkReadable(const std::string& path) {
  base::Result<File> file = File::Open(path);
  if (!file.has_value()) return file.error();
  base::Result<std::string> start = file->ReadAtMost(1);
  if (!start.has_value()) return start.error();
  return base::Ok();
}

std::vector<std::string> splitFolders(std::string_view list) {
  std::vector<std::string> folders;
  while (!list.empty()) {
    std::size_t colon = std::min(list.find(':'), list.size());
    if (colon > 0) folders.emplace_back(list.substr(0, colon));
    list.remove_prefix(std::min(colon + 1, list.size()));
  }
  return folders;
}

std::string openSslReason() {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  return reason != nullptr ? reason : "unreadable PEM";
}

base::Error bundleError(const std::string& path, const std::string& reason) {
  return base::NewError("tls: read authorities from " + path + ": " + reason);
}

// Adds every certificate of the PEM file at `path` to `store`, or none.
base::Result<void> addBundle(X509_STORE* store, const std::string& path) {
  base::Result<File> file = File::Open(path);
  if (!file.has_value()) return base::Wrap("tls", file.error());
  base::Result<std::string> text = file->ReadAtMost(kMaxBundleBytes + 1);
  if (!text.has_value()) return base::Wrap("tls", text.error());
  if (text->size() > kMaxBundleBytes) return bundleError(path, "larger than 64 MiB");
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  STACK_OF(X509_INFO)* items =
      bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (items == nullptr) return bundleError(path, openSslReason());
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
    X509_INFO* item = sk_X509_INFO_value(items, i);
    if (item->x509 != nullptr && X509_STORE_add_cert(store, item->x509) == 1) ++added;
    if (item->crl != nullptr) X509_STORE_add_crl(store, item->crl);
  }
  sk_X509_INFO_pop_free(items, X509_INFO_free);
  if (added == 0) return bundleError(path, "no certificate in it");
  return base::Ok();
}

// What a chain fails with when the store lacks the authority it leads to.
bool issuerUnknown(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return true;
    default: return false;
  }
}

// Verifies the chain of `ctx` afresh, in a context of its own (OpenSSL
// verifies a context only once), with the same settings; the outcome is
// handed back to `ctx`, where the handshake reads it.
int verifyAgain(X509_STORE_CTX* ctx) {
  X509_STORE_CTX* fresh = X509_STORE_CTX_new();
  if (fresh == nullptr ||
      X509_STORE_CTX_init(fresh, X509_STORE_CTX_get0_store(ctx), X509_STORE_CTX_get0_cert(ctx),
                          X509_STORE_CTX_get0_untrusted(ctx)) != 1 ||
      X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(fresh), X509_STORE_CTX_get0_param(ctx)) !=
          1) {
    X509_STORE_CTX_free(fresh);
    return 0;  // `ctx` keeps the error of the first attempt
  }
  X509_STORE_CTX_set_verify_cb(fresh, X509_STORE_CTX_get_verify_cb(ctx));
  const int sslIndex = SSL_get_ex_data_X509_STORE_CTX_idx();
  X509_STORE_CTX_set_ex_data(fresh, sslIndex, X509_STORE_CTX_get_ex_data(ctx, sslIndex));
  const int ok = X509_verify_cert(fresh);
  X509_STORE_CTX_set_error(ctx, X509_STORE_CTX_get_error(fresh));
  X509_STORE_CTX_set_error_depth(ctx, X509_STORE_CTX_get_error_depth(fresh));
  X509_STORE_CTX_set0_verified_chain(ctx, X509_STORE_CTX_get1_chain(fresh));
  X509_VERIFY_PARAM_move_peername(X509_STORE_CTX_get0_param(ctx), X509_STORE_CTX_get0_param(fresh));
  X509_STORE_CTX_free(fresh);
  return ok;
}

}  // namespace

base::Result<TrustLocations> FindTrustLocations(const EnvLookup& env,
                                                const std::string& systemFolder,
                                                const std::string& systemBundle) {
  std::optional<std::string> file = setValue(env, kFileVariable);
  std::optional<std::string> folders = setValue(env, kFolderVariable);
  TrustLocations at;
  if (!file && !folders) {
    if (!systemFolder.empty() && holdsHashedEntry(systemFolder)) at.folders.push_back(systemFolder);
    if (!systemBundle.empty()) {
      base::Result<FileInfo> info = Stat(systemBundle);
      if (info.has_value() && info->regular) at.bundle = systemBundle;
    }
    return at;
  }
  if (folders) {
    for (std::string& folder : splitFolders(*folders)) {
      base::Result<std::vector<std::string>> names = ReadDirNames(folder);
      if (!names.has_value()) return base::Wrap(kFolderVariable, names.error());
      at.folders.push_back(std::move(folder));
    }
  }
  if (file) {
    if (base::Result<void> ok = checkReadable(*file); !ok.has_value()) {
      return base::Wrap(kFileVariable, ok.error());
    }
    at.bundle = *file;
  }
  return at;
}

struct TlsTrust::State {
  TrustLocations at;
  X509_STORE* store = nullptr;
  std::mutex mu;
  // One verification at a time: OpenSSL 3.0 fills in cached forms of the
  // store's names while it compares them, which two handshakes at once
  // through one store would race on. A bridge verifies one at a time anyway.
  std::mutex verifying;
  bool bundleTried = false;                // guarded by mu
  std::optional<base::Error> bundleError;  // guarded by mu

  // Reads the bundle into the store unless that was tried before; true when
  // the store holds its certificates.
  bool readBundle() {
    if (at.bundle.empty() || store == nullptr) return false;
    std::lock_guard<std::mutex> lock(mu);
    if (!bundleTried) {
      bundleTried = true;
      base::Result<void> added = addBundle(store, at.bundle);
      if (!added.has_value()) bundleError = added.error();
    }
    return !bundleError.has_value();
  }
};

namespace {

int verifyChain(X509_STORE_CTX* ctx, TlsTrust::State& s) {
  if (s.at.folders.empty()) {
    s.readBundle();
    return X509_verify_cert(ctx);
  }
  const int ok = X509_verify_cert(ctx);
  if (ok > 0 || !issuerUnknown(X509_STORE_CTX_get_error(ctx)) || !s.readBundle()) return ok;
  return verifyAgain(ctx);
}

// The transport's verification of a server's chain, in place of OpenSSL's.
int verifyServer(X509_STORE_CTX* ctx, void* arg) {
  // The verdict is in `ctx`. What reading the store queues as OpenSSL
  // errors (an unreadable entry, a broken bundle) libcurl would report in
  // place of the handshake's own failure, so it goes.
  ERR_set_mark();
  auto& state = *static_cast<TlsTrust::State*>(arg);
  int ok = 0;
  {
    std::lock_guard<std::mutex> lock(state.verifying);
    ok = verifyChain(ctx, state);
  }
  ERR_pop_to_mark();
  return ok;
}

}  // namespace

TlsTrust::TlsTrust(TrustLocations locations) : state_(std::make_unique<State>()) {
  state_->at = std::move(locations);
  state_->store = X509_STORE_new();
  if (state_->store == nullptr) return;
  // As libcurl sets its own store: issuers from the store before those the
  // server sent, and any certificate in the store an anchor.
  X509_STORE_set_flags(state_->store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (state_->at.folders.empty()) return;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(state_->store, X509_LOOKUP_hash_dir());
  for (const std::string& folder : state_->at.folders) {
    if (lookup != nullptr) X509_LOOKUP_add_dir(lookup, folder.c_str(), X509_FILETYPE_PEM);
  }
}

TlsTrust::~TlsTrust() { X509_STORE_free(state_->store); }

const TrustLocations& TlsTrust::Locations() const { return state_->at; }

void TlsTrust::Install(void* sslCtx) const {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  // The verify store, not the context's own: libcurl keeps setting flags on
  // that one for every connection, and this store is shared.
  if (state_->store != nullptr) SSL_CTX_set1_verify_cert_store(ctx, state_->store);
  SSL_CTX_set_cert_verify_callback(ctx, &verifyServer, state_.get());
}

std::optional<base::Error> TlsTrust::RefusalCause(long verifyResult) const {
  if (!issuerUnknown(static_cast<int>(verifyResult))) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->bundleError;
}

}  // namespace platform
