// The platform HTTP transport on WinHTTP: pooled sessions, asynchronous requests, proxies.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/grammar/parse.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "base/strings.h"
#include "platform/http_client.h"
#include "platform/process_env.h"
#include "platform/proxy.h"
#include "platform/scoped_handle_win.h"
#include "platform/utf16_win.h"

namespace platform {
namespace {

constexpr int kConnectTimeoutMs = 30000;
// The most one call sends or reads.
constexpr DWORD kChunk = 256 * 1024;
constexpr auto kLongestWait = std::chrono::hours(1);
// A proxy URL without a port uses the port libcurl uses, so both systems
// read the same variables alike.
constexpr std::uint16_t kDefaultProxyPort = 1080;
// A time-out that ends within this much of the context's deadline is the
// deadline's: the system's timers may fire a little early.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(100);

// ---- Text ----

// Header text travels byte for byte: each byte is one character of the
// wide text WinHTTP takes, and each character of what it gives back up to
// U+00FF is one byte again.
std::wstring widenBytes(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string narrowBytes(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c <= 0xFF) {
      out.push_back(static_cast<char>(c));
    } else {
      out += win::Narrow(std::wstring_view(&c, 1));
    }
  }
  return out;
}

// The text for a WinHTTP or Windows error code.
std::string systemText(DWORD code) {
  return win::ErrorText(code, {.module = L"winhttp.dll", .unknown = "WinHTTP error"});
}

// ---- Handles ----

// Session, connection and request handles, closed with WinHttpCloseHandle.
struct InternetHandleTraits {
  using Handle = HINTERNET;
  static bool IsValid(HINTERNET h) { return h != nullptr; }
  static void Close(HINTERNET h) { WinHttpCloseHandle(h); }
};

using InternetHandle = GenericScopedHandle<InternetHandleTraits>;

// ---- One request in flight ----
//
// Requests run in WinHTTP's asynchronous mode: the calling thread starts a
// call and waits for its completion, a cancel or the context's deadline,
// whichever comes first. A call the context ended is left to the closing of
// the request's handle, which is what ends a call WinHTTP has not finished
// (a synchronous call does not end when another thread closes its handle,
// under Wine at least).

// How a call that WinHTTP finished in the background ended.
struct Completion {
  DWORD error = 0;  // 0 when it succeeded
  DWORD count = 0;  // the bytes it wrote, found available or read
};

// What WinHTTP's callbacks share with the calling thread about one request.
// It lives on the heap as long as the request handle does and WinHTTP frees
// it, through the callback, when it reports the handle closing: that may be
// after the caller has closed the handle and gone, so whatever a call in
// flight writes to lives here, never in the caller's frame.
class InFlight {
 public:
  InFlight() : buffer_(std::make_unique_for_overwrite<char[]>(kChunk)) {}

  // The memory that calls send from and read into, kChunk bytes.
  char* Buffer() { return buffer_.get(); }

  // Forgets the outcome of the call before.
  void Start() {
    std::lock_guard<std::mutex> lock(mu_);
    done_.reset();
  }
  void Finish(Completion c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = c;
    }
    cv_.notify_all();
  }
  // Wakes the caller for good: its context was cancelled.
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  // The outcome of the call started last, once it has one; nothing when the
  // caller was woken or `deadline` passed first.
  std::optional<Completion> Wait(std::optional<base::Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!done_ && !woken_) {
      const base::Clock::time_point now = base::Clock::now();
      if (deadline && now >= *deadline) break;
      // Waits of at most an hour each: the wait converts its time to the
      // system clock's, which a deadline far off would overflow.
      base::Clock::time_point until = now + kLongestWait;
      if (deadline && *deadline < until) until = *deadline;
      cv_.wait_until(lock, until);
    }
    return woken_ ? std::nullopt : done_;
  }

  void AddReceived(DWORD bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    responseArrived_ = responseArrived_ || bytes > 0;
  }
  // Whether any byte of a response has arrived.
  bool ResponseArrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return responseArrived_;
  }

  void AddSecureFailure(DWORD flags) {
    std::lock_guard<std::mutex> lock(mu_);
    secureFailure_ |= flags;
  }
  DWORD SecureFailure() {
    std::lock_guard<std::mutex> lock(mu_);
    return secureFailure_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Completion> done_;
  bool woken_ = false;
  bool responseArrived_ = false;
  DWORD secureFailure_ = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* bits
  std::unique_ptr<char[]> buffer_;
};

constexpr DWORD kCallbackEvents =
    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
    WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE;

// WinHTTP's reports on a request, on threads of its own (or, for a call it
// can finish at once, on the caller's, inside the call).
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* flight = reinterpret_cast<InFlight*>(context);
  if (flight == nullptr) return;
  const DWORD value = info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
  switch (status) {
    // The handle's last report.
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete flight; return;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: flight->AddSecureFailure(value); return;
    // Wine gives a failed receive's -1 as the count.
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      flight->AddReceived(value == MAXDWORD ? 0 : value);
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: flight->Finish({}); return;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: flight->Finish({0, value}); return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: flight->Finish({0, length}); return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      const DWORD error = result != nullptr && result->dwError != 0 ? result->dwError
                                                                    : ERROR_WINHTTP_INTERNAL_ERROR;
      flight->Finish({error, 0});
      return;
    }
    default: return;
  }
}

// A request handle in asynchronous mode with its InFlight. Destroying it
// closes the handle, which ends a call in flight; from then on the InFlight
// is WinHTTP's to free.
class AsyncRequest {
 public:
  explicit AsyncRequest(HINTERNET h) : h_(h) {}
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  HINTERNET Get() const { return h_.Get(); }

  // Gives the handle its InFlight and the callback that serves it; false,
  // with the system's error code set, when it cannot.
  bool Attach() {
    auto flight = std::make_unique<InFlight>();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(flight.get());
    if (!WinHttpSetOption(Get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
        WinHttpSetStatusCallback(Get(), &onStatus, kCallbackEvents, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      return false;
    }
    flight_ = flight.release();
    return true;
  }
  // Valid after Attach, until the destructor.
  InFlight& Flight() { return *flight_; }

  // Starts a call with `start` and waits for its outcome; nothing when `ctx`
  // ended first, by a cancel (which must Wake the InFlight) or its deadline.
  std::optional<Completion> Run(const base::Context& ctx,
                                const std::function<BOOL(HINTERNET)>& start) {
    flight_->Start();
    // A call that fails at once reports nothing later.
    if (!start(Get())) {
      const DWORD error = GetLastError();
      return Completion{error != 0 ? error : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR), 0};
    }
    return flight_->Wait(ctx.Deadline());
  }

 private:
  InternetHandle h_;
  InFlight* flight_ = nullptr;  // WinHTTP's once attached
};

// ---- Where the request goes ----

struct Target {
  std::wstring host;     // as WinHttpConnect takes it (IPv6 without brackets)
  std::string hostPort;  // "host:port", for messages
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring object;  // path and query, as sent
};

base::Result<Target> targetOf(const boost::urls::url_view& url) {
  Target t;
  t.secure = base::EqualFoldAscii(url.scheme(), "https");
  unsigned long port = t.secure ? 443 : 80;
  if (url.has_port() && !url.port().empty()) {
    std::string text(url.port());
    char* end = nullptr;
    port = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || port == 0 || port > 65535) {
      return base::NewError("invalid port " + base::Quote(text) + " after host");
    }
  }
  t.port = static_cast<INTERNET_PORT>(port);
  t.host = win::Widen(url.host_address());
  t.hostPort = std::string(url.encoded_host()) + ":" + std::to_string(port);
  // Appended piece by piece: GCC 12 takes `"/"` assigned, or `"?" +` a
  // string, for an overlapping copy here (-Wrestrict).
  std::string object;
  const std::string_view path = url.encoded_path();
  object.append(path.empty() ? std::string_view("/") : path);
  if (url.has_query()) object.append("?").append(url.encoded_query());
  t.object = widenBytes(object);
  return t;
}

// ---- Proxies ----

struct ProxySetting {
  std::wstring server;   // "host:port"
  std::string host;      // for messages
  std::string hostPort;  // "host:port", for messages
  std::wstring user;
  std::wstring password;
};

// The proxy for `req`, or nothing for a direct connection. WinHTTP speaks
// to HTTP proxies only, so another proxy scheme is an error rather than a
// silent direct connection.
base::Result<std::optional<ProxySetting>> proxyFor(const HttpRequest& req) {
  ProxyChoice choice = ProxyFromEnvironment(req.url, LookupEnv);
  if (choice.proxy.empty() || BypassesProxy(req.url, choice.noProxy)) {
    return std::optional<ProxySetting>();
  }
  std::string text = choice.proxy;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = boost::urls::parse_uri(text);
  if (parsed.has_error() || parsed->encoded_host().empty()) {
    return base::NewError("invalid proxy URL");
  }
  if (!base::EqualFoldAscii(parsed->scheme(), "http")) {
    return base::NewError("proxy scheme " + base::Quote(parsed->scheme()) + " is not supported");
  }
  ProxySetting p;
  p.host = parsed->host_address();
  std::string port =
      parsed->port().empty() ? std::to_string(kDefaultProxyPort) : std::string(parsed->port());
  p.hostPort = std::string(parsed->encoded_host()) + ":" + port;
  p.server = widenBytes(p.hostPort);
  if (parsed->has_userinfo()) {
    p.user = win::Widen(parsed->user());
    p.password = win::Widen(parsed->password());
  }
  return std::optional<ProxySetting>(std::move(p));
}

// ---- One exchange ----

enum class Phase { kSend, kReceive, kRead };

// What one exchange gathers, and what WinHTTP reported of a failed call: a
// certificate problem, whether an answer had begun.
struct Exchange {
  Exchange(const HttpRequest& request, Target to) : req(request), target(std::move(to)) {}

  const HttpRequest& req;
  Target target;
  std::optional<ProxySetting> proxy;
  bool decoding = false;  // WinHTTP decodes gzip for us
  HttpResponse response;
  bool headerDone = false;
  DWORD secureFailure = 0;       // WINHTTP_CALLBACK_STATUS_FLAG_* bits
  bool responseArrived = false;  // some byte of a response, when a call failed
};

// ---- Errors ----

std::string certificateReason(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "certificate signed by unknown authority";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "certificate is not valid for this host name";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "certificate has expired or is not yet valid";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate has been revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
    return "certificate revocation could not be checked";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) {
    return "certificate is not valid for server authentication";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "invalid certificate";
  return "secure channel failure";
}

std::optional<std::string> tlsReason(DWORD code, DWORD flags) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return certificateReason(flags);
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return certificateReason(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return certificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return certificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return certificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return certificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return certificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return certificateReason(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return "server asks for a client certificate";
    default: return std::nullopt;
  }
}

std::string timeoutText(Phase phase) {
  switch (phase) {
    case Phase::kSend: return "timeout sending request";
    case Phase::kReceive: return "timeout awaiting response headers";
    case Phase::kRead: return "timeout reading response body";
  }
  return "timeout";
}

// A WinHTTP failure as clear text. WinHTTP does not tell why a connection
// failed (refused, unreachable, timed out), so neither can this.
base::Error winhttpError(DWORD code, Phase phase, const Exchange& ex) {
  if (std::optional<std::string> tls = tlsReason(code, ex.secureFailure)) {
    return base::NewError("tls: " + *tls);
  }
  const std::string& where = ex.target.hostPort;
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      if (ex.proxy) return base::NewError("proxy lookup " + ex.proxy->host + ": no such host");
      return base::NewError("lookup " + std::string(ex.req.url.host_address()) + ": no such host");
    case ERROR_WINHTTP_CANNOT_CONNECT:
      // With a proxy, the connection WinHTTP makes is the proxy's.
      return base::NewError("connect to " + (ex.proxy ? ex.proxy->hostPort : where) +
                            ": connection failed");
    case ERROR_WINHTTP_TIMEOUT: return base::NewError(timeoutText(phase));
    case ERROR_WINHTTP_CONNECTION_ERROR:
      if (phase == Phase::kRead) return base::NewError("unexpected EOF");
      if (phase == Phase::kReceive) {
        return base::NewError("server closed the connection without a response");
      }
      return base::NewError("connection reset by peer");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      if (phase == Phase::kRead) {
        return base::NewError(ex.decoding && !ex.response.Header("Content-Encoding").empty()
                                  ? "invalid compressed or chunked response body"
                                  : "malformed HTTP response body");
      }
      // WinHTTP says this too of a connection that ended before any answer.
      if (!ex.responseArrived) {
        return base::NewError("server closed the connection without a response");
      }
      return base::NewError("malformed HTTP response");
    // Wine passes a socket's own error on.
    case WSAECONNRESET: return base::NewError("connection reset by peer");
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
      return base::NewError("server response header too large");
    default: return base::NewError(systemText(code));
  }
}

// The error of a failed call: the context's when it ended the exchange (a
// cancel closed the handle, or the time-outs derived from its deadline ran
// out), else WinHTTP's.
base::Error failure(DWORD code, Phase phase, const Exchange& ex, const base::Context& ctx) {
  if (std::optional<base::Error> err = ctx.Err()) return ContextError(*err, ex.headerDone);
  if (code == ERROR_WINHTTP_TIMEOUT) {
    std::optional<base::Clock::time_point> deadline = ctx.Deadline();
    if (deadline && base::Clock::now() + kDeadlineSlack >= *deadline) {
      return ContextError(base::ErrDeadlineExceeded(), ex.headerDone);
    }
  }
  return winhttpError(code, phase, ex);
}

// ---- Request setup ----

// Sets the handle's time-outs to what is left of the context's time, so
// that WinHTTP gives up on its own by the deadline too; without a deadline
// only connecting is timed, as on other systems. False when no time is left.
bool applyTimeouts(HINTERNET h, const base::Context& ctx) {
  int ms = 0;  // no limit
  if (std::optional<base::Clock::time_point> deadline = ctx.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::Clock::now());
    if (left.count() <= 0) return false;
    ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
  }
  WinHttpSetTimeouts(h, ms, ms == 0 ? kConnectTimeoutMs : std::min(ms, kConnectTimeoutMs), ms, ms);
  // The wait for the response header has a limit of its own.
  DWORD wait = ms == 0 ? INFINITE : static_cast<DWORD>(ms);
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof(wait));
  return true;
}

// The request's header lines, plus the content length of a body: WinHTTP
// sends none for an empty one on its own.
std::wstring headerBlock(const HttpRequest& req) {
  std::string block;
  for (const HttpHeader& h : req.headers) block += h.name + ": " + h.value + "\r\n";
  if (SendsBody(req) && !HasHeader(req, "Content-Length")) {
    block += "Content-Length: " + std::to_string(req.Body().size()) + "\r\n";
  }
  return widenBytes(block);
}

bool setDword(HINTERNET h, DWORD option, DWORD value) {
  return WinHttpSetOption(h, option, &value, sizeof(value)) != FALSE;
}

// Options of the request; false (with the system's error code set) when
// one that matters cannot be set.
bool configure(HINTERNET h, Exchange& ex) {
  const HttpRequest& req = ex.req;
  // Redirects are the client's; cookies and the user's own logon are sent
  // by nothing of ours.
  if (!setDword(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !setDword(h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES) ||
      !setDword(h, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return false;
  }
  // Older systems lack HTTP/2 in WinHTTP; they speak HTTP/1.1 then.
  setDword(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);
  // A caller that negotiates its own encoding reads the body as it came.
  if (!HasHeader(req, "Accept-Encoding")) {
    ex.decoding = setDword(h, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_GZIP);
  }
  if (ex.proxy) {
    // Sent with the first request, as libcurl does for a proxy URL's user.
    if (!ex.proxy->user.empty() &&
        !WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                               ex.proxy->user.c_str(), ex.proxy->password.c_str(), nullptr)) {
      return false;
    }
  }
  std::wstring headers = headerBlock(req);
  if (!headers.empty() && !WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(-1L),
                                                    WINHTTP_ADDREQ_FLAG_ADD)) {
    return false;
  }
  return true;
}

// ---- The response ----

// The header block after the status line, as name and value pairs.
std::vector<HttpHeader> parseHeaders(std::string_view raw) {
  std::vector<HttpHeader> headers;
  std::size_t pos = raw.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < raw.size()) {
    std::size_t end = raw.find("\r\n", pos + 2);
    std::string_view line =
        raw.substr(pos + 2, end == std::string_view::npos ? raw.npos : end - pos - 2);
    pos = end;
    AppendHeaderLine(headers, line);
  }
  return headers;
}

bool queryHeaders(HINTERNET h, Exchange& ex) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  DWORD bytes = 0;
  WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  raw.resize(bytes / sizeof(wchar_t));
  ex.response.status = static_cast<int>(status);
  ex.response.headers = parseHeaders(narrowBytes(raw));
  ex.headerDone = true;
  return true;
}

// The announced length of the body as it arrives, when WinHTTP passes it
// on undecoded; nothing otherwise.
std::optional<unsigned long long> announcedLength(const Exchange& ex) {
  if (ex.req.method == "HEAD" || ex.response.status == 204 || ex.response.status == 304) {
    return std::nullopt;
  }
  if (ex.decoding && !ex.response.Header("Content-Encoding").empty()) return std::nullopt;
  std::string length = ex.response.Header("Content-Length");
  char* end = nullptr;
  unsigned long long n = std::strtoull(length.c_str(), &end, 10);
  if (length.empty() || *end != '\0') return std::nullopt;
  return n;
}

// Runs one call of the exchange with the time-outs of what is left of the
// context's time: its count, or the exchange's error.
base::Result<DWORD> step(AsyncRequest& request, Exchange& ex, const base::Context& ctx, Phase phase,
                         const std::function<BOOL(HINTERNET)>& start) {
  if (std::optional<base::Error> err = ctx.Err()) return ContextError(*err, ex.headerDone);
  if (!applyTimeouts(request.Get(), ctx)) return failure(ERROR_WINHTTP_TIMEOUT, phase, ex, ctx);
  std::optional<Completion> done = request.Run(ctx, start);
  if (!done) return ContextError(ctx.Err().value_or(base::ErrDeadlineExceeded()), ex.headerDone);
  if (done->error != 0) {
    ex.secureFailure = request.Flight().SecureFailure();
    ex.responseArrived = request.Flight().ResponseArrived();
    return failure(done->error, phase, ex, ctx);
  }
  return done->count;
}

// Reads the body up to the request's limit. A body cut short by the peer is
// an error even where WinHTTP reports a plain end.
base::Result<void> readBody(AsyncRequest& request, Exchange& ex, const base::Context& ctx) {
  std::string& body = ex.response.body;
  const std::size_t limit = ex.req.bodyLimit;
  const std::optional<unsigned long long> announced = announcedLength(ex);
  if (announced)
    body.reserve(static_cast<std::size_t>(std::min<unsigned long long>(*announced, limit)));
  char* buffer = request.Flight().Buffer();
  while (body.size() < limit) {
    // Asking what has arrived first makes each read take only that, so a
    // read that fails loses nothing already received.
    base::Result<DWORD> available = step(request, ex, ctx, Phase::kRead, [](HINTERNET h) {
      return WinHttpQueryDataAvailable(h, nullptr);
    });
    if (!available.has_value()) return available.error();
    // With nothing left, a read tells the end of the body from a broken one.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(
        {limit - body.size(), kChunk, *available == 0 ? kChunk : std::size_t{*available}}));
    base::Result<DWORD> got = step(request, ex, ctx, Phase::kRead, [buffer, want](HINTERNET h) {
      return WinHttpReadData(h, buffer, want, nullptr);
    });
    if (!got.has_value()) return got.error();
    body.append(buffer, std::min(*got, want));
    if (*got == 0) {
      if (announced && body.size() < *announced) return base::NewError("unexpected EOF");
      break;
    }
  }
  return base::Ok();
}

// ---- The transport ----

// One WinHTTP session for direct connections and one for each proxy; each
// session keeps its own pool of connections. (WinHTTP's proxy option on a
// request is not honoured everywhere, its session setting is.)
class WinHttpTransport : public HttpTransport {
 public:
  base::Result<HttpResponse> RoundTrip(const HttpRequest& req) override;

 private:
  base::Result<HINTERNET> session(const std::optional<ProxySetting>& proxy);
  base::Result<HttpResponse> exchange(HINTERNET session, Exchange& ex,
                                      const base::Context::Ptr& ctx);

  std::mutex mu_;
  std::map<std::wstring, InternetHandle> sessions_;  // by proxy, "" for none
};

base::Result<HINTERNET> WinHttpTransport::session(const std::optional<ProxySetting>& proxy) {
  const std::wstring key = proxy ? proxy->server : std::wstring();
  std::lock_guard<std::mutex> lock(mu_);
  InternetHandle& slot = sessions_[key];
  if (!slot.IsValid()) {
    // No user agent: WinHTTP then sends none.
    HINTERNET h = proxy ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, key.c_str(),
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                        : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (h == nullptr) {
      const DWORD code = GetLastError();
      sessions_.erase(key);
      return base::NewError("cannot start WinHTTP: " + systemText(code));
    }
    slot.Reset(h);
  }
  return slot.Get();
}

base::Result<HttpResponse> WinHttpTransport::RoundTrip(const HttpRequest& req) {
  if (base::Result<void> ok = CheckRequest(req); !ok.has_value()) return ok.error();
  const base::Context::Ptr ctx = req.context ? req.context : base::Context::Background();
  if (std::optional<base::Error> err = ctx->Err()) return ContextError(*err, false);
  if (req.Body().size() > MAXDWORD) return base::NewError("request body too large");
  base::Result<Target> target = targetOf(req.url);
  if (!target.has_value()) return target.error();
  Exchange ex(req, std::move(target).value());
  base::Result<std::optional<ProxySetting>> proxy = proxyFor(req);
  if (!proxy.has_value()) return proxy.error();
  ex.proxy = std::move(proxy).value();
  base::Result<HINTERNET> session = this->session(ex.proxy);
  if (!session.has_value()) return session.error();
  return exchange(*session, ex, ctx);
}

// Sends the request and waits for the response header. The body goes out
// after the header, a piece at a time through the InFlight's buffer, so no
// call in flight reads the caller's memory, and WinHTTP holds no body that it
// could send again on its own.
base::Result<void> sendAndReceive(AsyncRequest& request, Exchange& ex, const base::Context& ctx) {
  const std::string_view body = ex.req.Body();
  base::Result<DWORD> sent = step(request, ex, ctx, Phase::kSend, [&body](HINTERNET h) {
    return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              static_cast<DWORD>(body.size()), 0);
  });
  if (!sent.has_value()) return sent.error();
  char* buffer = request.Flight().Buffer();
  for (std::size_t offset = 0; offset < body.size();) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(body.size() - offset, kChunk));
    std::memcpy(buffer, body.data() + offset, n);
    base::Result<DWORD> wrote = step(request, ex, ctx, Phase::kSend, [buffer, n](HINTERNET h) {
      return WinHttpWriteData(h, buffer, n, nullptr);
    });
    if (!wrote.has_value()) return wrote.error();
    // WinHTTP writes the whole piece or fails.
    offset += n;
  }
  base::Result<DWORD> received = step(request, ex, ctx, Phase::kReceive, [](HINTERNET h) {
    return WinHttpReceiveResponse(h, nullptr);
  });
  if (!received.has_value()) return received.error();
  if (!queryHeaders(request.Get(), ex)) return failure(GetLastError(), Phase::kReceive, ex, ctx);
  return base::Ok();
}

base::Result<HttpResponse> WinHttpTransport::exchange(HINTERNET session, Exchange& ex,
                                                      const base::Context::Ptr& ctx) {
  InternetHandle connect(WinHttpConnect(session, ex.target.host.c_str(), ex.target.port, 0));
  if (!connect.IsValid()) return winhttpError(GetLastError(), Phase::kSend, ex);
  const std::wstring method = widenBytes(ex.req.method);
  // The path and query are sent as the URL holds them, escaped already.
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (ex.target.secure ? WINHTTP_FLAG_SECURE : 0);
  AsyncRequest request(WinHttpOpenRequest(connect.Get(), method.c_str(), ex.target.object.c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          flags));
  if (request.Get() == nullptr) return winhttpError(GetLastError(), Phase::kSend, ex);
  if (!request.Attach() || !configure(request.Get(), ex)) {
    return base::NewError("set up request: " + systemText(GetLastError()));
  }
  // Made after the request, so it is gone before the handle closes.
  base::CancelHook hook = ctx->AddCancelHook([&flight = request.Flight()] { flight.Wake(); });
  if (base::Result<void> sent = sendAndReceive(request, ex, *ctx); !sent.has_value()) {
    return sent.error();
  }
  if (base::Result<void> read = readBody(request, ex, *ctx); !read.has_value()) {
    ex.response.bodyError = read.error();
  }
  return std::move(ex.response);
}

}  // namespace

std::shared_ptr<HttpTransport> DefaultTransport() {
  // Deliberately never destroyed: other threads may still be in an
  // exchange when the process exits.
  static auto* transport = new std::shared_ptr<HttpTransport>(std::make_shared<WinHttpTransport>());
  return *transport;
}

std::shared_ptr<HttpTransport> NewTransport() { return std::make_shared<WinHttpTransport>(); }

}  // namespace platform
