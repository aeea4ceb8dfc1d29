// Test servers on 127.0.0.1: an HTTP server for handlers, a raw TCP server for misbehaving peers.
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "base/strings.h"
#include "platform/http_server.h"
#include "platform/url_values.h"
#include "tests/support/gzip.h"
#include "tests/support/handoff.h"

namespace testsupport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// ---- SeenRequest ----

std::size_t SeenRequest::HeaderCount(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers) n += base::EqualFoldAscii(k, name) ? 1 : 0;
  return n;
}

// An absent header and one with an empty value both give empty text; HasHeader tells them apart.
std::string SeenRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return {};
}

std::string SeenRequest::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// ---- LoopbackServer ----

namespace {

// One Handle call. Routes are tried in the order of registration and the first match answers, so a
// narrow pattern must be registered before a broad one that covers it.
struct Route {
  std::string method;
  std::regex pattern;
  LoopbackServer::Handler handler;
};

// Whether a web server would compress a body of this type.
bool compressible(std::string_view contentType) {
  // Cuts off parameters: "text/html; charset=utf-8" is judged as "text/html". Without a semicolon
  // the whole text remains.
  std::string_view type = contentType.substr(0, contentType.find(';'));
  return (type.starts_with("text/") && type != "text/event-stream") || type == "application/json" ||
         type == "application/javascript" || type == "application/xml" || type == "image/svg+xml";
}

// Walks the comma-separated codings of the first Accept-Encoding header. "br, gzip;q=0.8" is split
// into "br" and "gzip;q=0.8"; the second, cut at its semicolon, matches.
bool acceptsGzip(const SeenRequest& req) {
  const std::string header = req.Header("Accept-Encoding");
  for (std::string_view rest = header; !rest.empty();) {
    std::size_t comma = rest.find(',');
    std::string_view coding = base::TrimSpace(rest.substr(0, comma));
    if (base::EqualFoldAscii(coding.substr(0, coding.find(';')), "gzip")) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

// Turns a handler's Reply into what the server sends. The request is needed only to learn whether
// its client takes gzip.
platform::ServerResponse responseOf(const SeenRequest& req, Reply reply) {
  platform::ServerResponse res;
  res.status = reply.status;
  for (auto& [name, value] : reply.headers)
    res.headers.push_back({std::move(name), std::move(value)});
  // With no body, only the status and the handler's own headers go out; no Content-Type is added.
  if (reply.body.empty()) return res;
  std::string type = reply.contentType.empty() ? "text/plain" : std::move(reply.contentType);
  // A Content-Encoding set by the handler means the body is already encoded, so it is sent as it
  // stands; compressing it again would no longer match that header.
  if (res.headers.end() == std::find_if(res.headers.begin(), res.headers.end(),
                                        [](const auto& h) {
                                          return base::EqualFoldAscii(h.name, "Content-Encoding");
                                        }) &&
      compressible(type) && acceptsGzip(req)) {
    res.SetHeader("Content-Encoding", "gzip");
    reply.body = Gzip(reply.body);
  }
  res.SetHeader("Content-Type", std::move(type));
  res.body = std::move(reply.body);
  return res;
}

}  // namespace

// State shared by the owner and the server's threads. The routes need no lock because they stay
// fixed while requests are served.
struct LoopbackServer::Impl {
  platform::ServerResponse serve(const platform::ServerRequest& req);
  // The request as a handler sees it; nothing when its path has a malformed escape.
  std::optional<SeenRequest> seenOf(const platform::ServerRequest& req) const;

  Options options;
  std::unique_ptr<platform::TcpListener> listener;  // from construction until Start
  std::unique_ptr<platform::HttpServer> server;
  std::vector<Route> routes;  // fixed once started
  int port = -1;
  bool started = false;

  // Guards `stopping` and `seen`. It is not held while a handler runs, so a hanging handler blocks
  // neither Seen() nor Stop().
  mutable std::mutex mu;
  mutable std::condition_variable stopCv;
  bool stopping = false;
  std::vector<SeenRequest> seen;
};

// Splits the target at the first '?' before decoding, so an escaped question mark stays part of
// the path. "/a%20b?x=1&x=2" gives the path "/a b" and two entries for "x".
std::optional<SeenRequest> LoopbackServer::Impl::seenOf(const platform::ServerRequest& req) const {
  std::string_view target = req.target;
  std::size_t q = target.find('?');
  std::optional<std::string> path = platform::PercentDecode(target.substr(0, q), false);
  if (!path) return std::nullopt;
  // The values go by position, so they must keep the field order of SeenRequest: method, path,
  // headers, body, remotePort, matches, params.
  SeenRequest record{req.method, std::move(*path), {}, req.body, 0, {}, {}};
  for (const platform::HttpHeader& h : req.headers) record.headers.emplace_back(h.name, h.value);
  std::size_t colon = req.remoteAddress.rfind(':');
  if (colon != std::string::npos)
    record.remotePort = std::atoi(req.remoteAddress.c_str() + colon + 1);
  if (q != std::string_view::npos) {
    for (auto& [name, values] : platform::ParseQuery(target.substr(q + 1))) {
      for (std::string& value : values) record.params.emplace(name, std::move(value));
    }
  }
  return record;
}

// Runs on the server's threads. A malformed path gets 400 and an unmatched one 404, and neither is
// recorded in `seen`.
platform::ServerResponse LoopbackServer::Impl::serve(const platform::ServerRequest& req) {
  platform::ServerResponse res;
  std::optional<SeenRequest> request = seenOf(req);
  if (!request) {
    res.status = 400;
    return res;
  }
  // GET handlers serve HEAD; the server sends the header block alone.
  const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
  for (const Route& route : routes) {
    std::smatch m;
    // The pattern must match the whole path. `m` refers into request->path, so the path must not
    // change before the groups are copied out.
    if (route.method != method || !std::regex_match(request->path, m, route.pattern)) continue;
    // A group that took no part in the match is added as empty text, so later groups keep their
    // index. Pattern "/u/(\\d+)" on "/u/7" gives {"/u/7", "7"}.
    for (const auto& group : m) request->matches.push_back(group.str());
    {
      // The lock covers only this append, and the copy is made before the handler runs, so a test
      // can see a request whose handler is still waiting.
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(*request);
    }
    Reply reply;
    HandOff();
    route.handler(*request, reply);
    HandOff();
    return responseOf(*request, std::move(reply));
  }
  res.status = 404;
  return res;
}

// Binds at once, so Port() and Url() work before Start(). A failure leaves no listener and port
// -1, and is reported only by Start().
LoopbackServer::LoopbackServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  base::Result<std::unique_ptr<platform::TcpListener>> listener =
      platform::TcpListener::Listen("127.0.0.1:0");
  if (!listener.has_value()) return;
  const std::string& address = (*listener)->Address();
  impl_->port = std::atoi(address.c_str() + address.rfind(':') + 1);
  impl_->listener = std::move(listener).value();
}

LoopbackServer::~LoopbackServer() { Stop(); }

LoopbackServer& LoopbackServer::Handle(std::string_view method, const std::string& pattern,
                                       Handler handler) {
  // Serving threads read the routes without a lock, so adding one after the start would be a data
  // race.
  if (impl_->started) {
    ADD_FAILURE() << "LoopbackServer: handler registered after Start()";
  } else if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" &&
             method != "DELETE") {
    // HEAD is refused as well: serve() looks it up as GET.
    ADD_FAILURE() << "LoopbackServer: cannot serve method " << method;
  } else {
    impl_->routes.push_back({std::string(method), std::regex(pattern), std::move(handler)});
  }
  return *this;
}

void LoopbackServer::Start() {
  // Start() moves the listener into the server, so a missing one means a failed bind only while
  // `started` is false.
  if (!impl_->listener && !impl_->started) {
    ADD_FAILURE() << "LoopbackServer: cannot bind 127.0.0.1";
    return;
  }
  if (impl_->started) return;
  impl_->started = true;
  platform::HttpServer::Options options;
  // Kept-alive connections idle for a second are closed, as a web server
  // would; new connections get as long for their first request's header.
  options.readHeaderTimeout =
      impl_->options.keepAlive ? std::chrono::seconds(1) : std::chrono::seconds(5);
  options.bodyLimit = 64 << 20;
  options.keepAlive = impl_->options.keepAlive;
  // The raw pointer stays valid because the destructor calls Stop(), which shuts the server down
  // before impl_ is freed.
  Impl* impl = impl_.get();
  auto server = platform::HttpServer::Serve(
      std::move(impl_->listener),
      [impl](const platform::ServerRequest& req) { return impl->serve(req); }, options);
  if (!server.has_value()) {
    ADD_FAILURE() << "LoopbackServer: " << server.error().Message();
    return;
  }
  impl_->server = std::move(server).value();
}

void LoopbackServer::Stop() {
  {
    // The flag is set and the waiters are woken before Shutdown, which waits for running handlers;
    // one inside WaitForStop would otherwise hold it up until its own limit passed.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  // Lets handlers in progress finish; idle connections are closed at once.
  if (impl_->server) impl_->server->Shutdown();
  // Frees the port when Start() was never called; otherwise the listener has already been moved
  // away.
  impl_->listener.reset();
}

int LoopbackServer::Port() const { return impl_->port; }

std::string LoopbackServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<SeenRequest> LoopbackServer::Seen() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->seen;
}

bool LoopbackServer::WaitForStop(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // The condition is tested before sleeping, so a call made after Stop() began returns true at
  // once, and a spurious wake-up does not end the wait.
  return impl_->stopCv.wait_for(lock, limit, [this] { return impl_->stopping; });
}

// ---- RawServer ----

struct RawServer::Impl {
  explicit Impl(Handler h) : handler(std::move(h)) {}

  void acceptLoop();
  void stop();
  bool waitForStop(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [this] { return stopping; });
  }

  Handler handler;
  // Declared before the acceptor and the connections so that it is destroyed after them, as their
  // sockets depend on it. It is never run, since all operations here are blocking ones.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = -1;
  std::thread acceptThread;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  int accepted = 0;
  // Keeps every connection until the server is destroyed, so stop() can reach those whose handlers
  // are still blocked.
  std::vector<std::shared_ptr<RawConnection::Impl>> conns;
  std::vector<std::thread> threads;  // touched only by acceptThread until it ends
};

// Shared by the handler's thread and the server's stop(). Only shutting down and closing take
// closeMu; reads and writes do not, because a blocked read holding it would keep stop() from
// ending that read.
struct RawConnection::Impl {
  Impl(tcp::socket s, RawServer::Impl* owner) : socket(std::move(s)), server(owner) {}

  // Shuts the socket down once; safe against a concurrent server stop.
  void shutdown(bool close) {
    std::lock_guard<std::mutex> lock(closeMu);
    if (closed) return;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    // stop() passes false: the shutdown ends blocked reads and writes, but the descriptor stays
    // open because the handler's thread may still be using it. `closed` stays false too, so the
    // Close() after the handler still closes it.
    if (close) {
      socket.close(ec);
      closed = true;
    }
  }

  // Closes the socket at once with a reset: a zero linger time makes the
  // close abort the connection, and no shutdown sends an orderly end first.
  void reset() {
    std::lock_guard<std::mutex> lock(closeMu);
    if (closed) return;
    boost::system::error_code ec;
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    // Makes the Close() that follows the handler do nothing.
    closed = true;
  }

  tcp::socket socket;
  asio::streambuf buffer;
  RawServer::Impl* server;
  std::mutex closeMu;
  bool closed = false;
};

RawServer::RawServer(Handler handler) : impl_(std::make_shared<Impl>(std::move(handler))) {
  boost::system::error_code ec;
  tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  // Each step runs only if the one before succeeded, so `ec` holds the first error. Port 0 lets
  // the system choose; the real port is read back after listening.
  impl_->acceptor.open(local.protocol(), ec);
  if (!ec) impl_->acceptor.bind(local, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ADD_FAILURE() << "RawServer: cannot listen on 127.0.0.1: " << ec.message();
    return;
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, when the acceptor is listening and the port is known. After a failure no thread
  // exists, which stop() detects with joinable().
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

RawServer::~RawServer() { impl_->stop(); }

void RawServer::Impl::acceptLoop() {
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    // Taken only after accept returns. Held during the blocking accept, it would keep stop() from
    // setting its flag and waking this thread.
    std::lock_guard<std::mutex> lock(mu);
    // The flag is checked under the same lock that guards `conns`, so a connection is either
    // listed in time for stop() to shut it down or dropped here. The wake-up connection ends here
    // too and is not counted.
    if (stopping || ec) return;
    ++accepted;
    auto conn = std::make_shared<RawConnection::Impl>(std::move(socket), this);
    conns.push_back(conn);
    // The thread holds its own reference to the connection, as `conns` does.
    threads.emplace_back([this, conn] {
      RawConnection c(conn);
      HandOff();
      handler(c);
      HandOff();
      c.Close();
    });
  }
}

// The order matters: set the flag, unblock the handlers, end the accept thread, then join the
// handler threads. Joining a handler earlier could wait on a read that nobody ends.
void RawServer::Impl::stop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return;
    stopping = true;
    // Takes each closeMu while holding mu. Code that holds closeMu must therefore never take mu,
    // or the two could deadlock.
    for (auto& conn : conns) conn->shutdown(false);
  }
  cv.notify_all();
  if (acceptThread.joinable()) {
    // A connection of our own wakes the blocking accept.
    tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    acceptThread.join();
  }
  // With the accept thread gone, `threads` can no longer grow. mu is free here, since handlers
  // leaving waitForStop must lock it again.
  for (std::thread& t : threads) t.join();
  boost::system::error_code ec;
  acceptor.close(ec);
}

int RawServer::Port() const { return impl_->port; }

std::string RawServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

int RawServer::Accepted() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->accepted;
}

// ---- RawConnection ----

std::string RawConnection::ReadHead() {
  boost::system::error_code ec;
  // May read past the blank line; `n` counts only through it. For "GET / HTTP/1.1\r\n\r\nabc" n is
  // 18, and "abc" stays in the buffer for the next read.
  std::size_t n = asio::read_until(impl_->socket, impl_->buffer, "\r\n\r\n", ec);
  if (ec) return {};
  auto begin = asio::buffers_begin(impl_->buffer.data());
  std::string head(begin, begin + static_cast<std::ptrdiff_t>(n));
  impl_->buffer.consume(n);
  return head;
}

std::string RawConnection::Read(std::size_t n) {
  // Asks the socket only for what the buffer lacks: with n = 10 and 3 bytes buffered it reads 7.
  // An error is not reported; the caller gets the bytes that did arrive.
  if (impl_->buffer.size() < n) {
    boost::system::error_code ec;
    asio::read(impl_->socket, impl_->buffer, asio::transfer_exactly(n - impl_->buffer.size()), ec);
  }
  std::size_t take = std::min(n, impl_->buffer.size());
  auto begin = asio::buffers_begin(impl_->buffer.data());
  std::string out(begin, begin + static_cast<std::ptrdiff_t>(take));
  impl_->buffer.consume(take);
  return out;
}

std::string RawConnection::ReadRequest() {
  std::string head = ReadHead();
  if (head.empty()) return head;
  std::string length = HeadHeader(head, "Content-Length");
  // Without a Content-Length no body is read, since waiting for one could block until the peer
  // closes.
  if (length.empty()) return head;
  return head + Read(std::strtoull(length.c_str(), nullptr, 10));
}

bool RawConnection::Write(std::string_view data) {
  boost::system::error_code ec;
  asio::write(impl_->socket, asio::buffer(data.data(), data.size()), ec);
  return !ec;
}

void RawConnection::Close() { impl_->shutdown(true); }

void RawConnection::Reset() { impl_->reset(); }

bool RawConnection::WaitForStop(std::chrono::milliseconds limit) const {
  return impl_->server->waitForStop(limit);
}

std::string HeadHeader(std::string_view head, std::string_view name) {
  // Starting at the first CRLF skips the request or status line. In "GET / HTTP/1.1\r\nHost:
  // a\r\n\r\n" that is position 14, and the first line examined is "Host: a".
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) break;
    std::string_view line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && base::EqualFoldAscii(line.substr(0, colon), name)) {
      return std::string(base::TrimSpace(line.substr(colon + 1)));
    }
    // The CRLF that ends this line also marks the start of the next. After the blank line nothing
    // follows it, which ends the loop.
    pos = end;
  }
  return {};
}

// RawResponse(200, "hi") gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\nhi". The length is
// always that of `body`, so a response with a false length must be written by hand.
std::string RawResponse(int status, std::string_view body, std::string_view extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extraHeaders) + "\r\n" + std::string(body);
}

}  // namespace testsupport
