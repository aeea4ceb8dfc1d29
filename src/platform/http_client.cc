// The HTTP client: requests, the exchange time limit and redirect following, independent of the OS.
#include "platform/http_client.h"

#include <algorithm>
#include <utility>

#include <boost/url/parse.hpp>

#include "base/strings.h"

namespace platform {
namespace {

// Counts redirects followed, not requests sent: Do may send eleven requests and refuses the
// redirect that the eleventh answers. Its error text spells the number out, so change both
// together.
constexpr int kMaxRedirects = 10;

// "POST" as "Post": the operation's name in the client's error texts.
std::string opName(std::string_view method) {
  // An empty method means GET here as in NewRequest, which also guarantees that op[0] exists
  // below.
  std::string op = base::AsciiLower(method.empty() ? std::string_view("GET") : method);
  if (op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

// Names the URL through RedactedURL, so a password in it never reaches the message, and wraps the
// cause instead of keeping only its text.
base::Error urlError(const std::string& op, const boost::urls::url_view& url,
                     const base::Error& cause) {
  std::string message = op + " " + base::Quote(RedactedURL(url)) + ": " + cause.Message();
  return base::WrapWithMessage(std::move(message), cause);
}

// Other 3xx statuses, such as 300 and 304, go back to the caller as ordinary responses.
bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Lower-cased because isDomainOrSubdomain compares byte by byte. The port is not part of the
// result.
std::string hostName(const boost::urls::url_view& url) {
  return base::AsciiLower(url.host_address());
}

// True when `sub` is `parent` or a name under it. An IPv6 literal (or a zone)
// is never a subdomain of anything.
bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // Comes after the equality test, so an IPv6 host still matches itself. A zone is free text and
  // could otherwise end in ".example.com" and pass as a subdomain.
  if (sub.find_first_of(":%") != std::string_view::npos) return false;
  // The dot must sit just before the suffix: for "api.example.com" under "example.com", index 15 -
  // 11 - 1 = 3 is a dot, while in "badexample.com" index 2 is 'd'. The strict size comparison
  // keeps that index from wrapping below zero.
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

// A header name: RFC 9110 token characters only.
bool isToken(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// A header value: no control characters but tab, which could end the line.
bool isFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast lets UTF-8 values through.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// A header value's optional white space: spaces and tabs.
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Turns `req` into the hop after a redirect answered with `status` and
// pointing at `next`.
void prepareRedirect(HttpRequest& req, int status, boost::urls::url next) {
  // A 303 after a POST becomes a GET without a body, while HEAD stays HEAD. 307 and 308 skip this
  // block and repeat the same method and body.
  if (status == 301 || status == 302 || status == 303) {
    if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
    req.body.clear();
    req.body.shrink_to_fit();
    req.borrowedBody.reset();
    req.RemoveHeader("Content-Type");
  }
  req.url = std::move(next);
}

}  // namespace

// The first match wins. A missing header and one with an empty value both give an empty string;
// HasHeader tells them apart.
std::string FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (base::EqualFoldAscii(h.name, name)) return h.value;
  }
  return {};
}

// Leaves exactly one header of this name, at the end of the list. `name` must not view into a
// header of that list, since it is read again after the removal.
void SetHeader(HttpHeaders& headers, std::string_view name, std::string value) {
  RemoveHeader(headers, name);
  headers.push_back(HttpHeader{std::string(name), std::move(value)});
}

void RemoveHeader(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const HttpHeader& h) { return base::EqualFoldAscii(h.name, name); });
}

void HttpRequest::SetHeader(std::string_view name, std::string value) {
  // The qualifier is needed: inside the member, the plain name finds the member itself and hides
  // the free function.
  platform::SetHeader(headers, name, std::move(value));
}

std::string HttpRequest::Header(std::string_view name) const { return FindHeader(headers, name); }

void HttpRequest::RemoveHeader(std::string_view name) { platform::RemoveHeader(headers, name); }

std::string HttpResponse::Header(std::string_view name) const { return FindHeader(headers, name); }

base::Result<HttpRequest> NewRequest(base::Context::Ptr ctx, std::string method,
                                     std::string_view url, std::string body) {
  // Relative references parse too, so "/x" is accepted here and fails only in CheckRequest, for
  // want of a scheme.
  auto parsed = boost::urls::parse_uri_reference(url);
  // Boost.URL's reasons ("mismatch", "leftover") would not help a reader.
  if (parsed.has_error()) return base::NewError("parse " + base::Quote(url) + ": invalid URL");
  HttpRequest req;
  req.method = method.empty() ? "GET" : std::move(method);
  req.url = *parsed;
  req.body = std::move(body);
  req.context = ctx ? std::move(ctx) : base::Context::Background();
  return req;
}

std::string RedactedURL(const boost::urls::url_view& url) {
  if (!url.has_password()) return std::string(url.buffer());
  boost::urls::url copy(url);
  copy.set_encoded_password("xxxxx");
  return std::string(copy.buffer());
}

// The scheme is judged against the hop just made, the host against the first request. From
// "example.com" a hop to "api.example.com" keeps the header, but one to "example.org", or from
// https to http, loses it.
bool AuthorizationMayFollow(const boost::urls::url_view& first, const boost::urls::url_view& from,
                            const boost::urls::url_view& to) {
  if (base::EqualFoldAscii(from.scheme(), "https") && base::EqualFoldAscii(to.scheme(), "http")) {
    return false;
  }
  return isDomainOrSubdomain(hostName(to), hostName(first));
}

base::Result<void> CheckRequest(const HttpRequest& req) {
  std::string scheme = base::AsciiLower(req.url.scheme());
  if (scheme != "http" && scheme != "https") {
    return base::NewError("unsupported protocol scheme " + base::Quote(req.url.scheme()));
  }
  if (req.url.encoded_host().empty()) return base::NewError("no Host in request URL");
  for (const HttpHeader& h : req.headers) {
    if (!isToken(h.name)) return base::NewError("invalid header field name " + base::Quote(h.name));
    if (!isFieldValue(h.value)) {
      return base::NewError("invalid header field value for " + base::Quote(h.name));
    }
  }
  return base::Ok();
}

bool HasHeader(const HttpRequest& req, std::string_view name) {
  return std::any_of(req.headers.begin(), req.headers.end(),
                     [&](const HttpHeader& h) { return base::EqualFoldAscii(h.name, name); });
}

// POST, PUT and PATCH count even with an empty body; other methods only when they carry bytes.
// Method names are compared case-sensitively.
bool SendsBody(const HttpRequest& req) {
  return !req.Body().empty() || req.method == "POST" || req.method == "PUT" ||
         req.method == "PATCH";
}

base::Result<boost::urls::url> ResolveLocation(const boost::urls::url_view& from,
                                               std::string_view location) {
  auto ref = boost::urls::parse_uri_reference(location);
  boost::urls::url next;
  if (ref.has_error() || boost::urls::resolve(from, *ref, next).has_error()) {
    return base::NewError("failed to parse Location header " + base::Quote(location) +
                          ": invalid URL");
  }
  return next;
}

// Expects the line without its line ending, since trimOWS strips only spaces and tabs. A line with
// no colon, such as a status line, adds nothing.
void AppendHeaderLine(HttpHeaders& headers, std::string_view line) {
  if (line.empty()) return;
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the previous value after a single space; with no header before it,
    // it is dropped.
    if (!headers.empty()) headers.back().value.append(" ").append(trimOWS(line));
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits, so "Host: h:80" gives the value "h:80".
    headers.push_back(HttpHeader{std::string(line.substr(0, colon)),
                                 std::string(trimOWS(line.substr(colon + 1)))});
  }
}

// Rewords only an exceeded deadline, by the phase it struck in; other errors pass through
// unchanged.
base::Error ContextError(const base::Error& err, bool headerDone) {
  if (!base::Is(err, base::ErrDeadlineExceeded())) return err;
  return base::WrapWithMessage(
      headerDone ? "timeout reading response body" : "timeout awaiting response headers", err);
}

base::Result<HttpResponse> HttpClient::Do(HttpRequest req) const {
  if (!req.context) req.context = base::Context::Background();
  // One deadline for the whole exchange, every hop included.
  if (timeout_ > base::Duration::zero()) {
    req.context = base::Context::WithTimeout(req.context, timeout_);
  }
  const std::shared_ptr<HttpTransport> transport = transport_ ? transport_ : DefaultTransport();
  // Both are taken before the loop because prepareRedirect rewrites the request. A POST turned
  // into a GET still reports its errors as "Post", but with the URL of the failing hop.
  const std::string op = opName(req.method);
  const boost::urls::url first = req.url;
  for (int redirects = 0;; ++redirects) {
    if (auto err = req.context->Err()) return urlError(op, req.url, *err);
    base::Result<HttpResponse> res = transport->RoundTrip(req);
    if (!res.has_value()) return urlError(op, req.url, res.error());
    // A body failure travels inside an otherwise successful response, so it gets the same prefix
    // here, before any return below.
    if (res->bodyError) res->bodyError = urlError(op, req.url, *res->bodyError);
    if (!isFollowedRedirect(res->status)) return res;
    std::string location = res->Header("Location");
    if (location.empty()) return res;
    // Tested after the Location check, so an eleventh response without a Location is still
    // returned, not refused.
    if (redirects == kMaxRedirects) {
      return urlError(op, req.url, base::NewError("stopped after 10 redirects"));
    }
    base::Result<boost::urls::url> next = ResolveLocation(req.url, location);
    if (!next.has_value()) return urlError(op, req.url, next.error());
    // Once dropped, Authorization is gone from every later hop as well.
    if (!AuthorizationMayFollow(first, req.url, *next)) req.RemoveHeader("Authorization");
    // Overwrites req.url, so resolving the location and checking Authorization, which need the
    // current hop's URL, must come first.
    prepareRedirect(req, res->status, std::move(*next));
  }
}

}  // namespace platform
