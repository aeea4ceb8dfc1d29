// The HTTP client: one time limit per exchange, redirects followed through a wrappable transport.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "base/context.h"
#include "base/result.h"

namespace platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One request as the transport sends it. Built by NewRequest.
struct HttpRequest {
  std::string method;                 // "GET", "POST", ...
  boost::urls::url url;               // absolute; scheme and host are checked when sent
  std::vector<HttpHeader> headers;    // sent exactly as given, nothing else of ours
  std::string body;                   // sent with its length when not empty
  base::Context::Ptr context;         // cancellation and deadline of the exchange
  std::size_t bodyLimit = 1 << 20;    // reading the response body stops after this many bytes

  // Replaces every header of that name (letter case ignored) with one value.
  void SetHeader(std::string_view name, std::string value);
  // The first value of the named header, or empty text.
  std::string Header(std::string_view name) const;
  void RemoveHeader(std::string_view name);
};

// Builds a request bound to `ctx`. Fails, before anything is sent, when the
// URL does not parse as a URL reference.
base::Result<HttpRequest> NewRequest(base::Context::Ptr ctx, std::string method,
                                     std::string_view url, std::string body = {});

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  // The decoded body, at most the request's bodyLimit bytes: reading stops
  // there and the rest is never read.
  std::string body;
  // Set when the response header arrived but the body did not arrive whole
  // (time limit, cancellation, a broken connection); `body` then holds what
  // had arrived.
  std::optional<base::Error> bodyError;

  std::string Header(std::string_view name) const;
};

// Sends one request and reads its response; follows no redirect. The
// request's context bounds the whole round trip: cancelling it aborts the
// request in progress at once, and its deadline ends the exchange.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual base::Result<HttpResponse> RoundTrip(const HttpRequest& req) = 0;
};

// The platform's transport: kept-alive connections reused between
// exchanges, HTTP/2 over TLS where offered, gzip offered and decoded,
// proxies from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (or lower case; never
// for loopback hosts), only http and https. Safe for concurrent use; one for
// the whole process.
std::shared_ptr<HttpTransport> DefaultTransport();

// A client: a time limit for each whole exchange (connect, send, every
// redirect, the whole body; zero means none) and the transport that carries
// every hop.
//
// Redirects: 301, 302, 303, 307 and 308 with a Location are followed, at most
// 10. After 301, 302 and 303 the next request is a GET without a body (or
// stays HEAD); after 307 and 308 the same request is repeated with its body.
// Authorization travels only while every hop so far has gone to the first
// request's host or a subdomain of it and none has left https for http; once
// dropped it stays dropped. A 3xx without Location is returned as it is.
class HttpClient {
 public:
  explicit HttpClient(base::Duration timeout = base::Duration::zero(),
                      std::shared_ptr<HttpTransport> transport = nullptr)
      : timeout_(timeout), transport_(std::move(transport)) {}

  // Sends `req` and returns the final response. Errors are those of the
  // transport or of redirect handling, wrapped as: Method "url": cause.
  base::Result<HttpResponse> Do(const HttpRequest& req) const;

  base::Duration Timeout() const { return timeout_; }
  // The transport given at construction; empty means DefaultTransport().
  const std::shared_ptr<HttpTransport>& Transport() const { return transport_; }

 private:
  base::Duration timeout_;
  std::shared_ptr<HttpTransport> transport_;
};

// `url` as text with the password of any user information shown as "xxxxx".
std::string RedactedURL(const boost::urls::url_view& url);

}  // namespace platform
