// The platform HTTP transport on libcurl: pooled handles, cancellable transfers, proxies.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "platform/error_text_posix.h"
#include "platform/http_client.h"
#include "platform/http_transport_curl.h"
#include "platform/process_env.h"
#include "platform/proxy.h"
#include "platform/tls_trust_openssl.h"

namespace platform {
namespace {

constexpr std::size_t kMaxIdleHandles = 4;
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kSendBufferBytes = 1024 * 1024;
constexpr long kConnectTimeoutMs = 30000;
// Cancellation wakes the poll and a deadline shortens it; this only bounds
// a poll when neither is set.
constexpr int kMaxPollMs = 60000;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// What the easy handle was set up for. While the next request is for the
// same, the set-up stays and only what each transfer has of its own (the
// body, the data pointers) is set again: redoing some thirty options and the
// header list would cost every message of a session.
struct KeptSetup {
  std::string method;
  std::string url;
  std::string proxy;
  std::vector<HttpHeader> headers;
  bool sendsBody = false;
  HeaderList headerList;   // the handle's CURLOPT_HTTPHEADER
  std::string connectsTo;  // "host:port" of the proxy or of the server, for messages
};

// A multi handle with its one easy handle. The multi handle owns the
// connection cache, so a handle pair taken again reuses its connections.
struct CurlHandles {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  char errbuf[CURL_ERROR_SIZE] = {};
  // Set when a TLS peer of these handles' connections sent its closing
  // alert; the connections serve these handles alone.
  bool tlsCloseSeen = false;
  // Cleared when a transfer fails: libcurl 7.88 leaves an easy handle whose
  // name lookup failed refusing CURLOPT_BUFFERSIZE ever after, so such a
  // handle is not kept for another request.
  bool reusable = true;
  // The transport's store of authorities, when it keeps one (see trustOf).
  const TlsTrust* trust = nullptr;
  // What the easy handle is set up for; nothing once that is unknown.
  std::optional<KeptSetup> kept;

  CurlHandles() = default;
  CurlHandles(const CurlHandles&) = delete;
  CurlHandles& operator=(const CurlHandles&) = delete;
  ~CurlHandles() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
};

// Whether a request may be attempted again (see onAttempt).
struct ResendGuard {
  CURL* easy = nullptr;
  bool refused = false;  // an attempt after the request had gone out was stopped
};

// One transfer: what its callbacks collect and decide, and its names for messages.
struct Exchange {
  Exchange(std::size_t bodyLimit, bool isHead, std::string_view sent)
      : limit(bodyLimit), head(isHead), body(sent) {}

  std::size_t limit;
  bool head;              // a HEAD request: no body will come
  std::string_view body;  // sent from where it lies, never copied
  ResendGuard resend;
  std::string connectsTo;  // "host:port" of the proxy or of the server, for messages
  HttpResponse response;
  bool headerDone = false;    // the final (non-1xx) header block has ended
  bool limitReached = false;  // the body was cut at `limit`
  int blockStatus = 0;        // status of the header block being read
  std::vector<HttpHeader> blockHeaders;
};

// ---- Callbacks ----

int parseStatus(std::string_view statusLine) {
  std::size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos || statusLine.size() < sp + 4) return 0;
  int code = 0;
  for (char c : statusLine.substr(sp + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

void endHeaderBlock(Exchange& ex) {
  // Interim 1xx blocks (100 Continue, 103 Early Hints) precede the real one.
  if (ex.blockStatus >= 100 && ex.blockStatus < 200) {
    ex.blockHeaders.clear();
    return;
  }
  ex.headerDone = true;
  ex.response.status = ex.blockStatus;
  ex.response.headers = std::move(ex.blockHeaders);
  // Room for the announced body at once, within the limit.
  std::string length = ex.head ? "" : ex.response.Header("Content-Length");
  char* end = nullptr;
  unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
  if (!length.empty() && *end == '\0') {
    ex.response.body.reserve(
        static_cast<std::size_t>(std::min<unsigned long long>(announced, ex.limit)));
  }
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& ex = *static_cast<Exchange*>(userp);
  const std::size_t len = size * count;
  if (ex.headerDone) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ex.blockStatus = parseStatus(line);
    ex.blockHeaders.clear();
  } else if (line.empty()) {
    endHeaderBlock(ex);
  } else {
    AppendHeaderLine(ex.blockHeaders, line);
  }
  return len;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& ex = *static_cast<Exchange*>(userp);
  const std::size_t len = size * count;
  std::string& body = ex.response.body;
  const std::size_t room = ex.limit - std::min(ex.limit, body.size());
  if (len <= room) {
    body.append(data, len);
    return len;
  }
  // Returning less than `len` makes curl stop the transfer here.
  body.append(data, room);
  ex.limitReached = true;
  return 0;
}

// ---- One attempt per request ----
//
// libcurl attempts a request again on a new connection when a kept-alive
// one ended before any byte of the response came (or an HTTP/2 stream was
// refused), and sends the same body again. By then the server may have
// read the whole request and acted on it, so once any of a request with a
// body has gone out, the exchange fails instead. A request of which nothing
// went out (the first send on a connection found it dead) may go once more.

// Runs before each attempt. CURLINFO_REQUEST_SIZE counts the request bytes
// that the attempts before this one sent.
int onAttempt(void* userp, char*, char*, int, int) {
  auto& guard = *static_cast<ResendGuard*>(userp);
  long sent = 0;
  if (curl_easy_getinfo(guard.easy, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0) {
    return CURL_PREREQFUNC_OK;
  }
  guard.refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// ---- The end of a TLS stream ----
//
// A body that runs until the connection ends is whole only when the peer
// ended it with TLS's closing alert; a connection merely cut (by a failure,
// or by someone on the way) would otherwise pass a truncated body for a
// whole one. libcurl takes such a cut for an end, so the alert is watched
// here, through OpenSSL, on which libcurl runs on these systems.

bool curlOnOpenSsl() {
  static const bool openSsl = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v != nullptr && v->ssl_version != nullptr &&
           std::string_view(v->ssl_version).starts_with("OpenSSL/");
  }();
  return openSsl;
}

void onTlsEvent(const SSL* ssl, int where, int alert) {
  // Only the peer's alert counts, not the one libcurl sends when it closes.
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (alert & 0xff) != SSL3_AD_CLOSE_NOTIFY) {
    return;
  }
  auto* h = static_cast<CurlHandles*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (h != nullptr) h->tlsCloseSeen = true;
}

// Called by libcurl with each new connection's own context.
CURLcode onTlsContext(CURL*, void* sslContext, void* handles) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_app_data(ctx, handles);
  SSL_CTX_set_info_callback(ctx, &onTlsEvent);
  if (const TlsTrust* trust = static_cast<CurlHandles*>(handles)->trust) trust->Install(ctx);
  return CURLE_OK;
}

// Whether the body of a finished HTTP/1 response ran until the connection
// ended: no length, not chunked, and a status that has a body.
bool endsWithTheConnection(const Exchange& ex, CURL* easy) {
  const int status = ex.response.status;
  if (ex.head || ex.limitReached || status == 204 || status == 304) return false;
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) return false;
  return ex.response.Header("Content-Length").empty() &&
         base::AsciiLower(ex.response.Header("Transfer-Encoding")).find("chunked") ==
             std::string::npos;
}

// A body over TLS that ended with its connection, without the closing alert.
bool cutShort(const CurlHandles& h, const HttpRequest& req, const Exchange& ex) {
  return curlOnOpenSsl() && base::EqualFoldAscii(req.url.scheme(), "https") &&
         endsWithTheConnection(ex, h.easy) && !h.tlsCloseSeen;
}

// ---- Request setup ----

// The request's headers, plus empty entries that switch off curl's own
// Accept, Content-Type and Expect. Nothing when a line cannot be added (no
// memory): a request without one of its headers, Authorization say, must
// not go out.
std::optional<HeaderList> headerList(const HttpRequest& req) {
  HeaderList list;
  bool complete = true;
  auto add = [&](const std::string& line) {
    if (!complete) return;
    // curl_slist_append leaves the list as it was when it fails.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) complete = false;
    if (list == nullptr) list.reset(head);
  };
  for (const HttpHeader& h : req.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (!HasHeader(req, "Accept")) add("Accept:");
  if (!HasHeader(req, "Expect")) add("Expect:");
  if (SendsBody(req) && !HasHeader(req, "Content-Type")) add("Content-Type:");
  if (!complete) return std::nullopt;
  return list;
}

class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  Options& Set(CURLoption option, T value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(easy_, option, value);
    return *this;
  }
  CURLcode Result() const { return rc_; }

 private:
  CURL* easy_;
  CURLcode rc_ = CURLE_OK;
};

void setMethod(Options& o, const HttpRequest& req) {
  if (req.method == "HEAD") {
    o.Set(CURLOPT_NOBODY, 1L);
  } else if (SendsBody(req)) {
    // A POST of known length whose body and the guard against a second
    // attempt are the transfer's (setTransfer).
    o.Set(CURLOPT_PREREQFUNCTION, &onAttempt);
    if (req.method != "POST") o.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    o.Set(CURLOPT_HTTPGET, 1L);
  } else {
    o.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

// Trusts only the given authorities; without any, those of `trust`.
void setAuthorities(Options& o, const std::string& pem, const TlsTrust* trust) {
  const char* none = nullptr;
  if (!pem.empty()) {
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    o.Set(CURLOPT_CAINFO_BLOB, &blob).Set(CURLOPT_CAPATH, none);
  } else if (trust != nullptr && curlOnOpenSsl()) {
    // onTlsContext installs the store; libcurl is to read nothing itself.
    o.Set(CURLOPT_CAINFO, none).Set(CURLOPT_CAPATH, none);
  } else if (trust != nullptr) {
    const TrustLocations& at = trust->Locations();
    std::string folders;
    for (const std::string& f : at.folders) folders += (folders.empty() ? "" : ":") + f;
    o.Set(CURLOPT_CAINFO, at.bundle.empty() ? none : at.bundle.c_str())
        .Set(CURLOPT_CAPATH, folders.empty() ? none : folders.c_str());
  }
}

// Everything of the set-up that stays while the request's method, URL,
// headers and proxy do; the transfer's own part is setTransfer's.
CURLcode configure(CurlHandles& h, const HttpRequest& req, const KeptSetup& setup,
                   const CurlTransportOptions& options) {
  Options o(h.easy);
  o.Set(CURLOPT_URL, setup.url.c_str())
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_FOLLOWLOCATION, 0L)
      .Set(CURLOPT_NOSIGNAL, 1L)
      .Set(CURLOPT_ERRORBUFFER, h.errbuf)
      .Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS))
      .Set(CURLOPT_PROXY, setup.proxy.c_str())
      .Set(CURLOPT_NOPROXY, "")
      .Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .Set(CURLOPT_HTTPHEADER, setup.headerList.get())
      .Set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs)
      .Set(CURLOPT_TCP_KEEPALIVE, 1L)
      .Set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes)
      .Set(CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes)
      .Set(CURLOPT_HEADERFUNCTION, &onHeader)
      .Set(CURLOPT_WRITEFUNCTION, &onBody);
  // A caller that negotiates its own encoding reads the body as it came.
  if (HasHeader(req, "Accept-Encoding")) {
    o.Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else {
    o.Set(CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  setAuthorities(o, options.authoritiesPem, h.trust);
  if (curlOnOpenSsl()) {
    o.Set(CURLOPT_SSL_CTX_FUNCTION, &onTlsContext)
        .Set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&h));
  }
  setMethod(o, req);
  return o.Result();
}

// What one transfer has of its own: where its callbacks read and collect,
// and the body's length. Pointers left from a finished transfer are never
// followed: libcurl calls back only while it performs one.
CURLcode setTransfer(CurlHandles& h, Exchange& ex) {
  h.errbuf[0] = '\0';
  h.tlsCloseSeen = false;
  Options o(h.easy);
  o.Set(CURLOPT_HEADERDATA, static_cast<void*>(&ex))
      .Set(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  if (h.kept->sendsBody) {
    // The body is sent from where it lies, not copied; a small one in the
    // same write as the header. An empty body still needs a pointer, or
    // libcurl would read one from its default source.
    ex.resend.easy = h.easy;
    o.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()))
        .Set(CURLOPT_POSTFIELDS, ex.body.empty() ? "" : ex.body.data())
        .Set(CURLOPT_PREREQDATA, static_cast<void*>(&ex.resend));
  }
  return o.Result();
}

bool sameHeaders(const std::vector<HttpHeader>& a, const std::vector<HttpHeader>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const HttpHeader& x, const HttpHeader& y) {
                      return x.name == y.name && x.value == y.value;
                    });
}

// Whether the handle is set up for `req` going through `proxy`.
bool keepsSetupFor(const CurlHandles& h, const HttpRequest& req, const std::string& proxy) {
  return h.kept && h.kept->method == req.method && h.kept->url == req.url.buffer() &&
         h.kept->proxy == proxy && h.kept->sendsBody == SendsBody(req) &&
         sameHeaders(h.kept->headers, req.headers);
}

// Forgets the set-up, and with it the options that point into it.
void dropSetup(CurlHandles& h) {
  curl_easy_reset(h.easy);
  h.kept.reset();
}

// ---- Errors ----

std::string hostPort(const boost::urls::url_view& url) {
  std::string port(url.port());
  if (port.empty()) port = base::EqualFoldAscii(url.scheme(), "https") ? "443" : "80";
  return std::string(url.encoded_host()) + ":" + port;
}

std::string connectReason(long osErrno, const char* errbuf) {
  switch (osErrno) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "connection timed out";
    case ENETUNREACH: return "network is unreachable";
    case EHOSTUNREACH: return "no route to host";
    case ECONNRESET: return "connection reset by peer";
    default: return base::LowerFirst(errbuf[0] ? errbuf : "could not connect");
  }
}

// Whether the transfer met a connection reset. libcurl keeps the text of
// its first failure, but its errno may be a later one's: over TLS, that of
// the closing alert it then tries to send on the broken connection.
bool sawReset(long osErrno, const char* errbuf) {
  // The system's text stands in the middle of libcurl's, capital letter and all.
  static const std::string resetText = base::AsciiLower(posix::ErrorText(ECONNRESET));
  return osErrno == ECONNRESET || base::AsciiLower(errbuf).find(resetText) != std::string::npos;
}

base::Error curlError(CURLcode code, CurlHandles& h, const HttpRequest& req, const Exchange& ex) {
  const std::string detail = base::LowerFirst(h.errbuf[0] ? h.errbuf : curl_easy_strerror(code));
  long osErrno = 0;
  curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &osErrno);
  // The connection ended with no answer after the request had gone out,
  // by a reset that a receive met, or by a close.
  if (ex.resend.refused) {
    return base::NewError(sawReset(osErrno, h.errbuf)
                              ? "connection reset by peer"
                              : "server closed the connection without a response");
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return base::NewError("lookup " + std::string(req.url.host_address()) + ": no such host");
    case CURLE_COULDNT_RESOLVE_PROXY: return base::NewError("proxy lookup: " + detail);
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      return base::NewError("connect to " + ex.connectsTo + ": " +
                            connectReason(osErrno, h.errbuf));
    case CURLE_GOT_NOTHING:
      return base::NewError("server closed the connection without a response");
    case CURLE_PARTIAL_FILE: return base::NewError("unexpected EOF");
    case CURLE_BAD_CONTENT_ENCODING: return base::NewError("gzip: invalid compressed data");
    case CURLE_PEER_FAILED_VERIFICATION:
      // A chain is refused for want of authorities that could not be read.
      if (long result = 0;
          h.trust != nullptr &&
          curl_easy_getinfo(h.easy, CURLINFO_SSL_VERIFYRESULT, &result) == CURLE_OK) {
        if (std::optional<base::Error> err = h.trust->RefusalCause(result)) return *err;
      }
      return base::NewError("tls: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return base::NewError("tls: " + detail);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return base::NewError("malformed HTTP response: " + detail);
    default: return base::NewError(detail);
  }
}

base::Error setupError(CURLcode code) {
  return base::NewError("set up request: " + base::LowerFirst(curl_easy_strerror(code)));
}

// ---- The transfer ----

struct Outcome {
  CURLcode code = CURLE_OK;
  std::optional<base::Error> contextErr;  // the context ended the transfer
};

int pollTimeoutMs(const base::Context& ctx) {
  std::optional<base::Clock::time_point> deadline = ctx.Deadline();
  if (!deadline) return kMaxPollMs;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, kMaxPollMs));
}

std::optional<CURLcode> finished(CURLM* multi) {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE) return msg->data.result;
  }
  return std::nullopt;
}

// Runs the transfer on `multi` until it ends or the context does. A cancel
// wakes the poll through curl_multi_wakeup; a deadline bounds each poll.
void drive(CURLM* multi, base::Context& ctx, Outcome& out) {
  base::CancelHook hook = ctx.AddCancelHook([multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      out.code = CURLE_FAILED_INIT;
      return;
    }
    if (std::optional<CURLcode> done = finished(multi)) {
      out.code = *done;
      return;
    }
    if (std::optional<base::Error> err = ctx.Err()) {
      out.contextErr = *err;
      return;
    }
    curl_multi_poll(multi, nullptr, 0, pollTimeoutMs(ctx), nullptr);
  }
}

// Runs one transfer on the handles, which are ready for another afterwards.
Outcome perform(CurlHandles& h, const base::Context::Ptr& ctx) {
  Outcome out;
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  drive(h.multi, *ctx, out);
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(h.multi, h.easy);
  return out;
}

// The proxy variables as the environment had them when a transport was
// made: reading the environment for every request would cost each one.
class ProxyVariables {
 public:
  ProxyVariables() {
    for (std::size_t i = 0; i < kNames.size(); ++i) values_[i] = LookupEnv(kNames[i]);
  }
  std::optional<std::string> operator()(std::string_view name) const {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (kNames[i] == name) return values_[i];
    }
    return std::nullopt;
  }

 private:
  static constexpr std::array<std::string_view, 6> kNames = {
      "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
  std::array<std::optional<std::string>, kNames.size()> values_;
};

// The proxy for `url`, or empty text for a direct connection. NO_PROXY is
// applied here, not by libcurl, which cannot tell afterwards whether it used
// the proxy: so a connection that failed is known to be the proxy's or the
// server's.
std::string proxyFor(const boost::urls::url_view& url, const ProxyVariables& env) {
  ProxyChoice choice = ProxyFromEnvironment(url, std::cref(env));
  if (BypassesProxy(url, choice.noProxy)) return {};
  return choice.proxy;
}

// ---- Trusted authorities ----

// Where libcurl was built to find the system's authorities, else OpenSSL's
// defaults; `options` may name others.
std::pair<std::string, std::string> systemTrust(const CurlTransportOptions& options) {
  std::string folder = options.systemCertFolder, bundle = options.systemCertBundle;
  CURL* easy = folder.empty() || bundle.empty() ? curl_easy_init() : nullptr;
  auto built = [easy](CURLINFO info, std::string& into, const char* otherwise) {
    char* path = nullptr;
    if (into.empty() && easy != nullptr) curl_easy_getinfo(easy, info, &path);
    if (into.empty()) into = path != nullptr ? path : otherwise;
  };
  built(CURLINFO_CAPATH, folder, X509_get_default_cert_dir());
  built(CURLINFO_CAINFO, bundle, X509_get_default_cert_file());
  curl_easy_cleanup(easy);
  return {folder, bundle};
}

// The store of a transport without authorities of its own: what SSL_CERT_FILE
// and SSL_CERT_DIR name, else the system's; or why it cannot be had.
base::Result<std::shared_ptr<const TlsTrust>> trustOf(const CurlTransportOptions& options) {
  if (!options.authoritiesPem.empty()) return std::shared_ptr<const TlsTrust>();
  auto [folder, bundle] = systemTrust(options);
  base::Result<TrustLocations> at = FindTrustLocations(LookupEnv, folder, bundle);
  if (!at.has_value()) return at.error();
  return std::shared_ptr<const TlsTrust>(std::make_shared<TlsTrust>(std::move(at).value()));
}

class CurlTransport : public HttpTransport {
 public:
  // libcurl's global set-up counts its calls; it is never undone (see
  // DefaultTransport), so a transport that ends leaves it in place. The
  // environment (trust, proxies) is read here, once.
  explicit CurlTransport(CurlTransportOptions options)
      : init_(curl_global_init(CURL_GLOBAL_DEFAULT)),
        options_(std::move(options)),
        trust_(trustOf(options_)) {}

  base::Result<HttpResponse> RoundTrip(const HttpRequest& req) override;

 private:
  struct Release {
    CurlTransport* owner;
    void operator()(CurlHandles* h) const { owner->release(h); }
  };
  using Lease = std::unique_ptr<CurlHandles, Release>;

  Lease acquire();
  void release(CurlHandles* h);

  const CURLcode init_;  // the outcome of libcurl's global set-up
  const CurlTransportOptions options_;
  // Whom https servers are verified against; an error fails every https request.
  const base::Result<std::shared_ptr<const TlsTrust>> trust_;
  const ProxyVariables proxyEnv_;
  std::mutex mu_;
  std::vector<std::unique_ptr<CurlHandles>> idle_;
};

CurlTransport::Lease CurlTransport::acquire() {
  std::unique_ptr<CurlHandles> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      h = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!h) {
    h = std::make_unique<CurlHandles>();
    if (trust_.has_value()) h->trust = trust_->get();
  }
  return Lease(h.release(), Release{this});
}

void CurlTransport::release(CurlHandles* raw) {
  std::unique_ptr<CurlHandles> h(raw);
  std::lock_guard<std::mutex> lock(mu_);
  if (h->reusable && idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
}

base::Result<HttpResponse> CurlTransport::RoundTrip(const HttpRequest& req) {
  if (base::Result<void> ok = CheckRequest(req); !ok.has_value()) return ok.error();
  const base::Context::Ptr ctx = req.context ? req.context : base::Context::Background();
  if (std::optional<base::Error> err = ctx->Err()) return ContextError(*err, false);
  if (!trust_.has_value() && base::EqualFoldAscii(req.url.scheme(), "https")) return trust_.error();

  if (init_ != CURLE_OK) {
    return base::NewError("cannot start libcurl: " + base::LowerFirst(curl_easy_strerror(init_)));
  }
  Lease h = acquire();
  if (h->multi == nullptr || h->easy == nullptr) return base::NewError("cannot start libcurl");
  std::string proxy = proxyFor(req.url, proxyEnv_);
  if (!keepsSetupFor(*h, req, proxy)) {
    dropSetup(*h);
    std::optional<HeaderList> headers = headerList(req);
    if (!headers) return setupError(CURLE_OUT_OF_MEMORY);
    KeptSetup setup{req.method,
                    std::string(req.url.buffer()),
                    std::move(proxy),
                    req.headers,
                    SendsBody(req),
                    std::move(*headers),
                    {}};
    setup.connectsTo = setup.proxy.empty() ? hostPort(req.url) : ProxyAddress(setup.proxy);
    if (setup.connectsTo.empty()) setup.connectsTo = setup.proxy;
    h->kept = std::move(setup);
    if (CURLcode rc = configure(*h, req, *h->kept, options_); rc != CURLE_OK) {
      h->reusable = false;
      return setupError(rc);
    }
  }
  Exchange ex(req.bodyLimit, req.method == "HEAD", req.Body());
  ex.connectsTo = h->kept->connectsTo;
  if (CURLcode rc = setTransfer(*h, ex); rc != CURLE_OK) {
    h->reusable = false;
    return setupError(rc);
  }

  Outcome out = perform(*h, ctx);
  const bool complete = out.code == CURLE_OK || (out.code == CURLE_WRITE_ERROR && ex.limitReached);
  // A handle whose transfer failed is not taken again (see `reusable`);
  // one whose transfer was stopped starts its next from a clean set-up.
  h->reusable = complete;
  if (out.contextErr) dropSetup(*h);
  const bool cut = complete && ex.headerDone && cutShort(*h, req, ex);
  if (!out.contextErr && complete && ex.headerDone && !cut) return std::move(ex.response);
  base::Error err = out.contextErr ? ContextError(*out.contextErr, ex.headerDone)
                    : cut          ? base::NewError("unexpected EOF")
                    : complete     ? base::NewError("no response header")
                                   : curlError(out.code, *h, req, ex);
  if (!ex.headerDone) return err;
  ex.response.bodyError = err;
  return std::move(ex.response);
}

}  // namespace

std::shared_ptr<HttpTransport> DefaultTransport() {
  // Deliberately never destroyed: curl_global_cleanup is not safe while other
  // threads may still be in a transfer when the process exits.
  static auto* transport =
      new std::shared_ptr<HttpTransport>(std::make_shared<CurlTransport>(CurlTransportOptions{}));
  return *transport;
}

std::shared_ptr<HttpTransport> NewTransport() {
  return std::make_shared<CurlTransport>(CurlTransportOptions{});
}

std::shared_ptr<HttpTransport> NewCurlTransport(CurlTransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace platform
