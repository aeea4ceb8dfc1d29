// Test servers on 127.0.0.1: an HTTP server for handlers, a raw TCP server for misbehaving peers.
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/strings.h"

namespace testsupport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// ---- SeenRequest ----

std::size_t SeenRequest::HeaderCount(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers) n += base::EqualFoldAscii(k, name) ? 1 : 0;
  return n;
}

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

struct LoopbackServer::Impl {
  httplib::Server::Handler recording(Handler handler);

  httplib::Server server;
  int port = -1;
  std::thread thread;
  bool started = false;

  mutable std::mutex mu;
  mutable std::condition_variable stopCv;
  bool stopping = false;
  std::vector<SeenRequest> seen;
};

namespace {

SeenRequest seenOf(const httplib::Request& req) {
  SeenRequest seen{req.method, req.path, {}, req.body, req.remote_port, {}, {}};
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib files the peer's addresses among the headers; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    seen.headers.emplace_back(name, value);
  }
  for (const auto& m : req.matches) seen.matches.push_back(m.str());
  seen.params.insert(req.params.begin(), req.params.end());
  return seen;
}

void applyReply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.body.empty()) {
    res.set_content(reply.body, reply.contentType.empty() ? "text/plain" : reply.contentType);
  }
}

}  // namespace

LoopbackServer::LoopbackServer(Options options) : impl_(std::make_unique<Impl>()) {
  if (options.keepAlive) {
    impl_->server.set_keep_alive_max_count(1000);
    impl_->server.set_keep_alive_timeout(1);
  } else {
    impl_->server.set_keep_alive_max_count(1);
  }
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
}

LoopbackServer::~LoopbackServer() { Stop(); }

httplib::Server::Handler LoopbackServer::Impl::recording(Handler handler) {
  if (started) ADD_FAILURE() << "LoopbackServer: handler registered after Start()";
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen = seenOf(req);
    {
      std::lock_guard<std::mutex> lock(mu);
      this->seen.push_back(seen);
    }
    Reply reply;
    handler(seen, reply);
    applyReply(reply, res);
  };
}

LoopbackServer& LoopbackServer::Handle(std::string_view method, const std::string& pattern,
                                       Handler handler) {
  httplib::Server::Handler h = impl_->recording(std::move(handler));
  if (method == "GET") {
    impl_->server.Get(pattern, std::move(h));
  } else if (method == "POST") {
    impl_->server.Post(pattern, std::move(h));
  } else if (method == "PUT") {
    impl_->server.Put(pattern, std::move(h));
  } else if (method == "PATCH") {
    impl_->server.Patch(pattern, std::move(h));
  } else if (method == "DELETE") {
    impl_->server.Delete(pattern, std::move(h));
  } else {
    ADD_FAILURE() << "LoopbackServer: cannot serve method " << method;
  }
  return *this;
}

void LoopbackServer::Start() {
  if (impl_->port < 0) {
    ADD_FAILURE() << "LoopbackServer: cannot bind 127.0.0.1";
    return;
  }
  if (impl_->started) return;
  impl_->started = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // stop() only works once the accept loop runs.
  for (int i = 0; i < 10000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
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
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = -1;
  std::thread acceptThread;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  int accepted = 0;
  std::vector<std::shared_ptr<RawConnection::Impl>> conns;
  std::vector<std::thread> threads;  // touched only by acceptThread until it ends
};

struct RawConnection::Impl {
  Impl(tcp::socket s, RawServer::Impl* server) : socket(std::move(s)), server(server) {}

  // Shuts the socket down once; safe against a concurrent server stop.
  void shutdown(bool close) {
    std::lock_guard<std::mutex> lock(closeMu);
    if (closed) return;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    if (close) {
      socket.close(ec);
      closed = true;
    }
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
  impl_->acceptor.open(local.protocol(), ec);
  if (!ec) impl_->acceptor.bind(local, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ADD_FAILURE() << "RawServer: cannot listen on 127.0.0.1: " << ec.message();
    return;
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

RawServer::~RawServer() { impl_->stop(); }

void RawServer::Impl::acceptLoop() {
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    std::lock_guard<std::mutex> lock(mu);
    if (stopping || ec) return;
    ++accepted;
    auto conn = std::make_shared<RawConnection::Impl>(std::move(socket), this);
    conns.push_back(conn);
    threads.emplace_back([this, conn] {
      RawConnection c(conn);
      handler(c);
      c.Close();
    });
  }
}

void RawServer::Impl::stop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return;
    stopping = true;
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
  std::size_t n = asio::read_until(impl_->socket, impl_->buffer, "\r\n\r\n", ec);
  if (ec) return {};
  auto begin = asio::buffers_begin(impl_->buffer.data());
  std::string head(begin, begin + static_cast<std::ptrdiff_t>(n));
  impl_->buffer.consume(n);
  return head;
}

std::string RawConnection::Read(std::size_t n) {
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
  if (length.empty()) return head;
  return head + Read(std::strtoull(length.c_str(), nullptr, 10));
}

bool RawConnection::Write(std::string_view data) {
  boost::system::error_code ec;
  asio::write(impl_->socket, asio::buffer(data.data(), data.size()), ec);
  return !ec;
}

void RawConnection::Close() { impl_->shutdown(true); }

bool RawConnection::WaitForStop(std::chrono::milliseconds limit) const {
  return impl_->server->waitForStop(limit);
}

std::string HeadHeader(std::string_view head, std::string_view name) {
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
    pos = end;
  }
  return {};
}

}  // namespace testsupport
