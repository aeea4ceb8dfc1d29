// The HTTP client: one time limit per exchange, redirects followed through a wrappable transport.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/context.h"
#include "base/result.h"
#include "platform/proxy.h"

namespace platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A header block, in the order sent or received. Header names are compared
// without letter case.
using HttpHeaders = std::vector<HttpHeader>;

// The first value of the named header in `headers`, or empty text.
std::string FindHeader(const HttpHeaders& headers, std::string_view name);
// Replaces every header of that name in `headers` with one value, at the end.
void SetHeader(HttpHeaders& headers, std::string_view name, std::string value);
// Removes every header of that name from `headers`.
void RemoveHeader(HttpHeaders& headers, std::string_view name);

// One request as the transport sends it. Built by NewRequest.
struct HttpRequest {
  std::string method;    // "GET", "POST", ...
  boost::urls::url url;  // scheme and host are checked when sent
  HttpHeaders headers;   // sent exactly as given, nothing else of ours
  std::string body;      // sent with its length (always for POST, PUT, PATCH)
  // When set, sent in place of `body`: the caller's bytes, sent from where
  // they are, which the caller keeps until the exchange has ended.
  std::optional<std::string_view> borrowedBody;
  base::Context::Ptr context;       // cancellation and deadline of the exchange
  std::size_t bodyLimit = 1 << 20;  // reading the response body stops after this many bytes

  // Replaces every header of that name (letter case ignored) with one value.
  void SetHeader(std::string_view name, std::string value);
  // The first value of the named header, or empty text.
  std::string Header(std::string_view name) const;
  void RemoveHeader(std::string_view name);
  // The bytes to send: `borrowedBody` when set, else `body`.
  std::string_view Body() const { return borrowedBody ? *borrowedBody : std::string_view(body); }
};

// Builds a request bound to `ctx` (Background when null); an empty method
// means GET. Fails, before anything is sent, when the URL does not parse as a
// URL reference: `parse "url": invalid URL`. A URL without scheme or host, or with
// a scheme other than http and https, is accepted here and fails when sent.
base::Result<HttpRequest> NewRequest(base::Context::Ptr ctx, std::string method,
                                     std::string_view url, std::string body = {});

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // the final header block, as received
  // The decoded body, at most the request's bodyLimit bytes: reading stops
  // there (without error) and the rest is never read.
  std::string body;
  // Set when the response header arrived but the body did not arrive whole
  // (time limit, cancellation, a broken connection); `body` then holds what
  // had arrived.
  std::optional<base::Error> bodyError;

  // The first value of the named header (letter case ignored), or empty text.
  std::string Header(std::string_view name) const;
};

// Sends one request and reads its whole response; follows no redirect.
// Returns an error when no response header arrived (bad URL, unsupported
// scheme, name or connection failure, TLS, time limit, cancellation); a
// failure after the header is the response's bodyError. The request's
// context bounds the whole round trip: cancelling it aborts the request in
// progress at once, and its deadline ends the exchange. A request whose body
// has begun to go out is never sent again: when its connection ends without
// a response, the exchange fails, saying whether the connection was closed
// or reset. One that failed before may go once more on a new connection.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual base::Result<HttpResponse> RoundTrip(const HttpRequest& req) = 0;
};

// The platform's transport: kept-alive connections reused between
// exchanges, HTTP/2 over TLS where offered, gzip offered and decoded,
// proxies from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (or lower case; never
// for loopback hosts), only http and https. Servers are verified against the
// system's authorities: WinHTTP's store on Windows; elsewhere those that
// SSL_CERT_FILE and SSL_CERT_DIR name, else the system's (see
// http_transport_curl.h). The environment's variables are read when the
// transport is made. Safe for concurrent use; one for the whole process,
// never destroyed.
std::shared_ptr<HttpTransport> DefaultTransport();

// A transport like DefaultTransport, with connections of its own and the
// environment's variables as they are now: for code that changed them after
// the default one was made.
std::shared_ptr<HttpTransport> NewTransport();

// A client: a time limit for each whole exchange (connect, send, every
// redirect, the whole body; zero means none) and the transport that carries
// every hop.
//
// Redirects: 301, 302, 303, 307 and 308 with a Location are followed, at most
// 10. After 301, 302 and 303 the next request is a GET without a body or
// Content-Type (HEAD stays HEAD); after 307 and 308 the same request is
// repeated with its body. Authorization travels only while every hop so far
// has gone to the first request's host or a subdomain of it and none has
// left https for http; once dropped it stays dropped. Other headers travel
// unchanged. A 3xx without Location is returned as it is.
class HttpClient {
 public:
  explicit HttpClient(base::Duration timeout = base::Duration::zero(),
                      std::shared_ptr<HttpTransport> transport = nullptr)
      : timeout_(timeout), transport_(std::move(transport)) {}

  // Sends `req` and returns the final response. Pass the request with
  // std::move to spare a copy of its body. Errors, and a bodyError, are
  // wrapped as `Post "url": cause` (the first request's method, the URL of
  // the hop that failed, its password shown as "xxxxx"), the cause reachable
  // with base::Is and base::As: the transport's error, ErrCanceled or
  // ErrDeadlineExceeded of a context, "stopped after 10 redirects", or
  // `failed to parse Location header "loc": invalid URL`.
  base::Result<HttpResponse> Do(HttpRequest req) const;

  base::Duration Timeout() const { return timeout_; }
  // The transport given at construction; empty means DefaultTransport().
  const std::shared_ptr<HttpTransport>& Transport() const { return transport_; }

 private:
  base::Duration timeout_;
  std::shared_ptr<HttpTransport> transport_;
};

// `url` as text with the password of any user information shown as "xxxxx".
std::string RedactedURL(const boost::urls::url_view& url);

// --- Rules shared by the client and the platform transports. ---

// Whether Authorization may go on the hop from `from` to `to` in an exchange
// that started at `first`: `to` is on the host name of `first` (letter case
// ignored) or a subdomain of it, and the hop does not leave https for http.
bool AuthorizationMayFollow(const boost::urls::url_view& first, const boost::urls::url_view& from,
                            const boost::urls::url_view& to);

// Fails unless `req` can be sent: `unsupported protocol scheme "ftp"` for
// any scheme but http and https (letter case ignored; "" when there is
// none), "no Host in request URL" when the host is empty, `invalid header
// field name "x y"` or `invalid header field value for "Name"` for a header
// that would break the request (a value may not hold control characters but
// tab).
base::Result<void> CheckRequest(const HttpRequest& req);

// Whether `req` carries a header of that name (letter case ignored), even
// one with an empty value.
bool HasHeader(const HttpRequest& req, std::string_view name);

// Whether `req` goes out with a body and its length: a body that is not
// empty, or any POST, PUT or PATCH.
bool SendsBody(const HttpRequest& req);

// The address a redirect's `location` names, resolved against the URL of
// the request it answers. Fails with `failed to parse Location header
// "loc": invalid URL` when it does not parse as a URL reference or cannot be
// resolved.
base::Result<boost::urls::url> ResolveLocation(const boost::urls::url_view& from,
                                               std::string_view location);

// Adds one line of a received header block (without its line break) to
// `headers`: "Name: value" as a new header, its value without the spaces and
// tabs around it; a line that begins with a space or tab as the continuation
// of the header before it, joined with one space. Other lines change nothing.
void AppendHeaderLine(HttpHeaders& headers, std::string_view line);

// The error of an exchange that its context ended: ErrDeadlineExceeded
// wrapped as "timeout awaiting response headers" or, once the header has
// arrived (`headerDone`), "timeout reading response body"; any other error
// (ErrCanceled) as it is.
base::Error ContextError(const base::Error& err, bool headerDone);

}  // namespace platform
