// Tests for whom the libcurl transport trusts: SSL_CERT_FILE, SSL_CERT_DIR and the system's hashed
// folder and bundle.
#include "platform/tls_trust_openssl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/http_transport_curl.h"
#include "tests/support/fake_env.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_authority.h"
#include "tests/support/tls_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::RawResponse;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TestAuthority;
using testsupport::TlsConnection;
using testsupport::TlsServer;
using testsupport::WriteTestFile;

// The loop serves several requests on one connection and ends when ReadRequest() gives an empty
// string or a write fails. Status 200 with the body "ok" is exactly what outcome() accepts as
// "trusted".
void answerWithOk(TlsConnection& c) {
  for (std::string req = c.ReadRequest(); !req.empty(); req = c.ReadRequest()) {
    if (!c.Write(RawResponse(200, "ok"))) return;
  }
}

// ASSERT_TRUE needs a function returning void, and it leaves only this helper: a caller carries on
// after a failure, with the failure recorded.
void makeFolder(const std::string& path) {
  base::Result<void> made = MkdirAll(path, 0700);
  ASSERT_TRUE(made.has_value()) << made.error().Message();
}

// Expected where no bundle failed to read yet the authority is nowhere in the store:
// RefusalCause() then has nothing to offer, so the handshake's own error is what shows.
constexpr char kUnknownAuthority[] =
    "tls: SSL certificate problem: unable to get local issuer certificate";

// Scratch stores of authorities: hashed folders and bundles holding the
// authority of the server's certificate, or only one that has nothing to do
// with it.
class TrustTest : public ::testing::Test {
 protected:
  // All members are constructed before this body runs, so both authorities and the scratch folder
  // can be used here, and the server is already up with a certificate from `authority`.
  TrustTest() {
    known = folder("known", {&authority});
    // It holds one hashed entry, of the wrong authority. An empty folder would not do: as the
    // system's folder it would be dropped, and the bundle then read up front instead of after a
    // failed lookup.
    unknown = folder("unknown", {&unrelated});
    // The authority's certificate, but under no hashed name.
    unhashed = scratch / "unhashed";
    makeFolder(unhashed);
    // isHashedName() wants a '.' as the ninth character; "authority.pem" has a 'y' there.
    WriteTestFile(unhashed + "/authority.pem", authority.CertificatePem());
    // The authority appended after another one, as a hand-edited bundle has it.
    appended = scratch / "appended.pem";
    WriteTestFile(appended, unrelated.CertificatePem() + authority.CertificatePem());
    unrelatedBundle = scratch / "unrelated.pem";
    WriteTestFile(unrelatedBundle, unrelated.CertificatePem());
    garbage = scratch / "garbage.pem";
    // Without any PEM block the parse gives an empty list, not a failure, so addBundle() gets as
    // far as counting zero certificates and says "no certificate in it".
    WriteTestFile(garbage, "not a certificate\n");
    brokenEntry = folder("broken entry", {});
    // The lookup finds this file by its name, which is right, but gets no certificate out of it.
    WriteTestFile(brokenEntry + "/" + authority.HashedName(),
                  "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n");
    broken = scratch / "broken.pem";
    // The good first certificate must not count: the whole file is parsed before anything is
    // added, so the bad second block leaves the store without either.
    WriteTestFile(broken, unrelated.CertificatePem() +
                              "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n");
  }

  // Writes each authority's certificate under its hashed name, where a lookup by subject finds it.
  // An empty list gives an empty folder, to which the caller can add an entry of its own.
  std::string folder(const std::string& name, std::initializer_list<const TestAuthority*> who) {
    std::string path = scratch / name;
    makeFolder(path);
    for (const TestAuthority* a : who)
      WriteTestFile(path + "/" + a->HashedName(), a->CertificatePem());
    return path;
  }

  // A GET to the server through a new transport, with SSL_CERT_FILE and
  // SSL_CERT_DIR as given (nullopt: unset) while it is made, and the system's
  // store at `systemFolder` and `systemBundle`.
  base::Result<HttpResponse> get(const std::optional<std::string>& file,
                                 const std::optional<std::string>& dir,
                                 const std::string& systemFolder, const std::string& systemBundle) {
    std::shared_ptr<HttpTransport> transport;
    {
      // The variables hold only while the transport is made. The request below runs after this
      // block, so the locations must have been settled by then.
      ScopedEnv setFile("SSL_CERT_FILE", file), setDir("SSL_CERT_DIR", dir);
      transport = NewCurlTransport({.authoritiesPem = "",
                                    .systemCertFolder = systemFolder,
                                    .systemCertBundle = systemBundle});
    }
    base::Result<HttpRequest> req = NewRequest(base::Context::Background(), "GET", server.Url());
    if (!req.has_value()) return req.error();
    return HttpClient(10s, transport).Do(std::move(req).value());
  }

  // Declaration order matters: `server` is built from authority.Issue(), so it has to come after
  // `authority`, and being last it is also destroyed first.
  TestAuthority authority;
  TestAuthority unrelated{"quorvane unrelated authority"};
  TempDir scratch;
  std::string known, unknown, unhashed, appended, unrelatedBundle, garbage, broken, brokenEntry;
  TlsServer server{authority.Issue(), answerWithOk};
};

// Folds a result into one string that a table can hold: the error's whole message, "trusted" for
// the exact answer of answerWithOk(), or "bad response" when the handshake passed but status or
// body is off.
std::string outcome(const base::Result<HttpResponse>& res) {
  if (!res.has_value()) return res.error().Message();
  return res->status == 200 && res->body == "ok" && !res->bodyError ? "trusted" : "bad response";
}

TEST_F(TrustTest, TheVariablesNameTheWholeStore) {
  // This path is never created, so listing it or asking for its file info fails, and it adds
  // neither a folder nor a bundle.
  const std::string none = scratch / "none";
  // In the list with stray colons the empty pieces are dropped, leaving `unknown` and then
  // `known`. Garbage beside `known` passes because making the transport reads just one byte of a
  // named bundle, and the folder settles the chain before any parse.
  struct Case {
    const char* name;
    std::optional<std::string> file, dir;
    std::string systemFolder, systemBundle;
    std::string want;  // "trusted", or the error after `Get "url": `
  } cases[] = {
      {"SSL_CERT_DIR names a folder that knows it", {}, known, none, none, "trusted"},
      {"SSL_CERT_FILE names a bundle holding it", appended, {}, none, none, "trusted"},
      {"the second of the folders knows it",
       {},
       "::" + unknown + "::" + known + ":",
       none,
       none,
       "trusted"},
      // A certificate appended to the bundle without rehashing the folder.
      {"the folder does not know it, the bundle does", appended, unknown, none, none, "trusted"},
      {"the folder knows it, the bundle is never read", garbage, known, none, none, "trusted"},
      {"the folder does not know it, the bundle cannot be read", garbage, unknown, none, none,
       "tls: read authorities from " + garbage + ": no certificate in it"},
      {"neither knows it, though the system's store does", unrelatedBundle, unknown, known,
       appended, kUnknownAuthority},
      {"SSL_CERT_DIR alone does not know it", {}, unknown, known, appended, kUnknownAuthority},
      {"SSL_CERT_FILE alone does not hold it",
       unrelatedBundle,
       {},
       known,
       appended,
       kUnknownAuthority},
      {"set but empty, they are not set", "", "", known, none, "trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<HttpResponse> res = get(c.file, c.dir, c.systemFolder, c.systemBundle);
    // A success is compared bare; an error carries the client's prefix, the method and the quoted
    // URL, so that is put before the wanted text.
    EXPECT_EQ(outcome(res),
              c.want == "trusted" ? c.want : "Get \"" + server.Url() + "\": " + c.want);
  }
}

TEST_F(TrustTest, TheSystemsFolderIsAskedFirstAndItsBundleWhenNeeded) {
  const std::string none = scratch / "none";
  // With `unhashed` or `none` no folder is left, so the bundle is read before the first
  // verification. With `brokenEntry` the errors queued while reading the entry are discarded by
  // verifyServer(), so the plain unknown-issuer message remains.
  struct Case {
    const char* name;
    std::string systemFolder, systemBundle;
    std::string want;
  } cases[] = {
      {"the folder knows it, the bundle is never read", known, garbage, "trusted"},
      {"appended to the bundle without rehashing the folder", unknown, appended, "trusted"},
      {"a folder without hashed entries counts as none", unhashed, appended, "trusted"},
      {"no folder at all", none, appended, "trusted"},
      {"the bundle cannot be read", unknown, garbage,
       "tls: read authorities from " + garbage + ": no certificate in it"},
      {"the bundle is broken", unknown, broken,
       "tls: read authorities from " + broken + ": bad base64 decode"},
      {"neither knows it", unknown, unrelatedBundle, kUnknownAuthority},
      {"the folder's entry for it is broken", brokenEntry, unrelatedBundle, kUnknownAuthority},
      {"no store at all", none, none, kUnknownAuthority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are unset for the transport, whatever the environment running the tests has,
    // since either one would replace the system's store.
    base::Result<HttpResponse> res =
        get(std::nullopt, std::nullopt, c.systemFolder, c.systemBundle);
    EXPECT_EQ(outcome(res),
              c.want == "trusted" ? c.want : "Get \"" + server.Url() + "\": " + c.want);
  }
}

// The bundle is read when a server's issuer is first missing from the
// folder, not before: what it held until then makes no difference.
TEST_F(TrustTest, TheBundleIsReadOnlyWhenTheFolderLacksAnIssuer) {
  // The same folder and bundle are reached by both routes through FindTrustLocations(), with a new
  // transport and bundle file for each.
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named by the variables" : "the system's");
    const std::string bundle = scratch / (named ? "named.pem" : "system.pem");
    // The file has to exist before the transport is made: a named bundle must give up a byte, and
    // a system one must be a regular file, or it is left out.
    WriteTestFile(bundle, "not a certificate yet\n");
    std::shared_ptr<HttpTransport> transport;
    {
      ScopedEnv setFile("SSL_CERT_FILE", named ? std::optional(bundle) : std::nullopt);
      ScopedEnv setDir("SSL_CERT_DIR", named ? std::optional(known) : std::nullopt);
      transport = NewCurlTransport(
          {.authoritiesPem = "", .systemCertFolder = known, .systemCertBundle = bundle});
    }
    HttpClient client(10s, transport);
    base::Result<HttpRequest> req = NewRequest(base::Context::Background(), "GET", server.Url());
    ASSERT_TRUE(req.has_value());
    // The folder knows this issuer, so readBundle() is not called. Had it been, the failure would
    // be remembered for the life of the transport and the second request below refused.
    EXPECT_EQ(outcome(client.Do(std::move(req).value())), "trusted");

    WriteTestFile(bundle, unrelated.CertificatePem());
    // The folder lacks this server's issuer: the first verification fails, the bundle is read with
    // its new contents, and verifyAgain() accepts the chain.
    TlsServer other(unrelated.Issue(), answerWithOk);
    req = NewRequest(base::Context::Background(), "GET", other.Url());
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(outcome(client.Do(std::move(req).value())), "trusted");
  }
}

// An unreadable bundle explains refusals for want of an authority alone.
TEST_F(TrustTest, AnUnreadableBundleIsNotBlamedForOtherFaults) {
  std::shared_ptr<HttpTransport> transport;
  {
    ScopedEnv setFile("SSL_CERT_FILE", garbage), setDir("SSL_CERT_DIR", unknown);
    transport = NewCurlTransport({});
  }
  TlsServer expired(unrelated.Issue(testsupport::CertificateFault::kExpired), answerWithOk);
  // The order matters. The first request makes the bundle's error stick in the shared transport;
  // the second must not report it. Its issuer is in the folder, so the chain fails on expiry, a
  // code for which RefusalCause() gives nothing.
  struct Case {
    std::string url, want;
  } cases[] = {
      {server.Url(), "tls: read authorities from " + garbage + ": no certificate in it"},
      {expired.Url(), "tls: SSL certificate problem: certificate has expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<HttpRequest> req = NewRequest(base::Context::Background(), "GET", c.url);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(outcome(HttpClient(10s, transport).Do(std::move(req).value())),
              "Get \"" + c.url + "\": " + c.want);
  }
}

// The bundle is read once and then serves every connection, of either server.
TEST_F(TrustTest, AnAuthorityFoundInTheBundleServesLaterConnections) {
  std::shared_ptr<HttpTransport> transport;
  {
    ScopedEnv setFile("SSL_CERT_FILE", appended), setDir("SSL_CERT_DIR", unknown);
    transport = NewCurlTransport({});
  }
  TlsServer other(authority.Issue(), answerWithOk);
  // The first URL has the bundle read after a failed lookup. Later handshakes find the authority
  // already in the store and pass at the first attempt.
  for (const std::string& url : {server.Url(), other.Url(), server.Url("/", "localhost")}) {
    SCOPED_TRACE(url);
    base::Result<HttpRequest> req = NewRequest(base::Context::Background(), "GET", url);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(outcome(HttpClient(10s, transport).Do(std::move(req).value())), "trusted");
  }
}

// A store that a variable names but that cannot be read fails every https
// request before it reaches the server; plain http needs no store.
TEST_F(TrustTest, AnUnreadableNamedStoreIsAnErrorBeforeAnythingIsSent) {
  const std::string missing = scratch / "missing.pem";
  const std::string missingFolder = scratch / "missing";
  // One good location does not make up for a bad one: the first failure ends FindTrustLocations().
  // A folder named as the file opens but cannot be read, hence "read" in that message and "open"
  // in the others.
  struct Case {
    const char* name;
    std::optional<std::string> file, dir;
    std::string want;
  } cases[] = {
      {"missing SSL_CERT_FILE", missing, known,
       "SSL_CERT_FILE: open " + missing + ": no such file or directory"},
      {"SSL_CERT_FILE names a folder",
       known,
       {},
       "SSL_CERT_FILE: read " + known + ": is a directory"},
      {"a missing folder in SSL_CERT_DIR", appended, known + ":" + missingFolder,
       "SSL_CERT_DIR: open " + missingFolder + ": no such file or directory"},
      {"SSL_CERT_DIR names a file",
       {},
       appended,
       "SSL_CERT_DIR: open " + appended + ": not a directory"},
  };
  testsupport::LoopbackServer plain;
  plain.Handle("GET", "/", [](const testsupport::SeenRequest&, testsupport::Reply& res) {
    res.SetContent("plain", "text/plain");
  });
  plain.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<HttpTransport> transport;
    {
      ScopedEnv setFile("SSL_CERT_FILE", c.file), setDir("SSL_CERT_DIR", c.dir);
      // Making the transport reports nothing itself; the error comes out of the first https
      // request.
      transport = NewCurlTransport({});
    }
    HttpClient client(10s, transport);
    base::Result<HttpRequest> req = NewRequest(base::Context::Background(), "GET", server.Url());
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(outcome(client.Do(std::move(req).value())),
              "Get \"" + server.Url() + "\": " + c.want);
    // The server is shared by all the cases, so the count staying at zero shows that none of them
    // so far has connected.
    EXPECT_EQ(server.Accepted(), 0);

    req = NewRequest(base::Context::Background(), "GET", plain.Url("/"));
    ASSERT_TRUE(req.has_value());
    // The client that was just refused https is used again, so the store's error must not stick to
    // plain http.
    base::Result<HttpResponse> res = client.Do(std::move(req).value());
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->body, "plain");
  }
}

TEST(FindTrustLocationsTest, ReadsTheVariablesAndTheSystemsStore) {
  TempDir scratch;
  const std::string hashed = scratch / "hashed", plain = scratch / "plain";
  const std::string bundle = scratch / "bundle.pem";
  makeFolder(hashed);
  makeFolder(plain);
  // Empty is enough, as holdsHashedEntry() looks at names alone.
  WriteTestFile(hashed + "/1a2b3c4d.0", "");
  // Each name breaks one rule of isHashedName(): "README" and "1a2b3c4d." are under ten
  // characters, "1a2b3c4d.r0" has a letter after the dot, "1A2B3C4D.0" is in upper case, and
  // "1a2b3c4.0" has seven digits before its dot.
  for (const char* name : {"README", "1a2b3c4d.r0", "1A2B3C4D.0", "1a2b3c4.0", "1a2b3c4d."}) {
    WriteTestFile(plain + "/" + name, "");
  }
  WriteTestFile(bundle, "x");
  // Folders named by SSL_CERT_DIR need no hashed entry and are kept in order, repeats included, so
  // `plain` twice stays twice. Either variable alone shuts out both of the system's locations.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string systemFolder, systemBundle;
    std::vector<std::string> folders;
    std::string bundle;
  } cases[] = {
      {"the system's", {}, hashed, bundle, {hashed}, bundle},
      {"a system folder without a certificate's hashed name", {}, plain, bundle, {}, bundle},
      {"a system bundle that is not a file", {}, hashed, plain, {hashed}, ""},
      {"SSL_CERT_DIR alone",
       {{"SSL_CERT_DIR", plain + ":" + plain}},
       hashed,
       bundle,
       {plain, plain},
       ""},
      {"SSL_CERT_FILE alone", {{"SSL_CERT_FILE", bundle}}, hashed, bundle, {}, bundle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<TrustLocations> at =
        FindTrustLocations(testsupport::FakeEnv(c.env), c.systemFolder, c.systemBundle);
    ASSERT_TRUE(at.has_value()) << at.error().Message();
    EXPECT_EQ(at->folders, c.folders);
    EXPECT_EQ(at->bundle, c.bundle);
  }
}

}  // namespace
}  // namespace platform
