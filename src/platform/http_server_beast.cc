// The HTTP server and TCP listener on Boost.Beast and Boost.Asio.
//
// One I/O thread runs every socket operation of the server (accept, reads,
// writes, the header-read timer), so connection state needs no lock. Each
// request's handler runs on a thread of its own and posts its response back
// to the I/O thread. A work guard per handler keeps the I/O thread running
// until every response has been written, which is what lets Shutdown wait
// by joining the I/O thread.
#include "platform/http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

}  // namespace

std::string ServerRequest::Header(std::string_view name) const { return FindHeader(headers, name); }

void ServerResponse::SetHeader(std::string_view name, std::string value) {
  platform::SetHeader(headers, name, std::move(value));
}

// ---- TcpListener ----

struct TcpListener::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::string address;
};

namespace {

struct HostPort {
  std::string host;
  unsigned short port = 0;
};

// Splits "host:port" and "[v6]:port"; the error text names what is wrong.
base::Result<HostPort> splitHostPort(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::NewError("missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return base::NewError("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return base::NewError("too many colons in address");
  }
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned long>(c - '0')) > 65535) {
      return base::NewError("invalid port");
    }
  }
  return HostPort{std::string(host), static_cast<unsigned short>(value)};
}

// The endpoint for `hp`: an IP literal as it is, an empty host as every
// IPv4 address, a name through the resolver.
base::Result<tcp::endpoint> resolveEndpoint(asio::io_context& ioc, const HostPort& hp) {
  if (hp.host.empty()) return tcp::endpoint(tcp::v4(), hp.port);
  boost::system::error_code ec;
  asio::ip::address ip = asio::ip::make_address(hp.host, ec);
  if (!ec) return tcp::endpoint(ip, hp.port);
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(hp.host, std::to_string(hp.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return base::NewError(ec.message());
  if (results.empty()) return base::NewError("no suitable address found");
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return results.begin()->endpoint();
}

std::string formatAddress(const tcp::endpoint& ep) {
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

base::Result<void> openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& ep) {
  boost::system::error_code ec;
  if (!acceptor.open(ep.protocol(), ec) && !acceptor.bind(ep, ec) &&
      !acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    return base::Ok();
  }
  return base::NewError(ec.message());
}

}  // namespace

TcpListener::TcpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpListener::~TcpListener() = default;

base::Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view address) {
  auto fail = [&](const base::Error& why) {
    return base::NewError("listen tcp " + std::string(address) + ": " + why.Message());
  };
  base::Result<HostPort> hp = splitHostPort(address);
  if (!hp.has_value()) return fail(hp.error());
  auto impl = std::make_unique<Impl>();
  base::Result<tcp::endpoint> ep = resolveEndpoint(impl->ioc, *hp);
  if (!ep.has_value()) return fail(ep.error());
  base::Result<void> opened = openAcceptor(impl->acceptor, *ep);
  if (!opened.has_value()) return fail(opened.error());
  boost::system::error_code ec;
  tcp::endpoint bound = impl->acceptor.local_endpoint(ec);
  if (ec) return fail(base::NewError(ec.message()));
  impl->address = formatAddress(bound);
  return std::unique_ptr<TcpListener>(new TcpListener(std::move(impl)));
}

const std::string& TcpListener::Address() const { return impl_->address; }

// ---- HttpServer ----

namespace {

class Connection;

}  // namespace

struct HttpServer::Impl {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  Impl(std::unique_ptr<TcpListener> l, Handler h, Options o)
      : listener(std::move(l)),
        ioc(listener->impl().ioc),
        acceptor(listener->impl().acceptor),
        handler(std::move(h)),
        options(o),
        work(asio::make_work_guard(ioc)) {}

  void accept();
  // Accepts again after a failed accept, waiting longer after each failure
  // in a row, so that a lasting failure (no descriptors left) does not spin.
  void acceptLater();
  void beginShutdown();
  // Runs the handler for `conn` on a thread of its own.
  void dispatch(std::shared_ptr<Connection> conn, ServerRequest req);
  void joinFinishedTasks();

  std::unique_ptr<TcpListener> listener;
  asio::io_context& ioc;
  tcp::acceptor& acceptor;
  const Handler handler;
  const Options options;
  std::optional<WorkGuard> work;  // keeps the I/O thread running until Shutdown
  std::thread ioThread;
  std::once_flag shutdownOnce;

  // Touched on the I/O thread only (and after it has been joined).
  bool shuttingDown = false;
  asio::steady_timer acceptRetry{ioc};
  std::chrono::milliseconds acceptDelay{0};
  std::set<std::shared_ptr<Connection>> connections;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks;
};

namespace {

// One accepted connection; every member function runs on the I/O thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remoteAddress_ = formatAddress(peer);
    // Each response is written whole, so there are no small writes to gather;
    // without this the end of a large response can wait on the peer's
    // delayed acknowledgement.
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void ReadRequest();
  // Writes `res` for the request being served, then reads the next one.
  void Respond(ServerResponse res);
  void Close();
  // True between the end of a request's body and the end of its response.
  bool Busy() const { return busy_; }

 private:
  void onHeader(const beast::error_code& ec);
  void onBody(const beast::error_code& ec);
  void replyBadRequest();
  template <class Message>
  void write(std::shared_ptr<Message> msg);

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  std::string remoteAddress_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool head_ = false;       // the request being served is a HEAD request
  bool keepAlive_ = false;  // the client allows another request on this connection
  unsigned version_ = 11;
  bool busy_ = false;
  bool closed_ = false;
};

void Connection::ReadRequest() {
  if (closed_) return;
  if (server_.shuttingDown) return Close();
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  parser_->body_limit(server_.options.bodyLimit);
  if (server_.options.readHeaderTimeout > base::Duration::zero()) {
    stream_.expires_after(server_.options.readHeaderTimeout);
  }
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

bool isProtocolError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

void Connection::onHeader(const beast::error_code& ec) {
  if (closed_) return;
  if (ec) return isProtocolError(ec) ? replyBadRequest() : Close();
  stream_.expires_never();
  if (parser_->is_done()) return onBody({});
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec2, std::size_t) { self->onBody(ec2); });
}

void Connection::onBody(const beast::error_code& ec) {
  if (closed_) return;
  if (ec) return isProtocolError(ec) ? replyBadRequest() : Close();
  http::request<http::string_body> msg = parser_->release();
  parser_.reset();
  head_ = msg.method() == http::verb::head;
  keepAlive_ = msg.keep_alive() && server_.options.keepAlive;
  version_ = msg.version();
  ServerRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& field : msg) {
    req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  req.body = std::move(msg.body());
  req.remoteAddress = remoteAddress_;
  busy_ = true;
  server_.dispatch(shared_from_this(), std::move(req));
}

void Connection::replyBadRequest() {
  head_ = false;
  keepAlive_ = false;
  busy_ = true;
  ServerResponse res;
  res.status = 400;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = "400 Bad Request";
  Respond(std::move(res));
}

void Connection::Respond(ServerResponse res) {
  if (closed_) return;
  bool keepAlive = keepAlive_ && !server_.shuttingDown;
  auto fill = [&](auto& msg) {
    msg.version(version_);
    msg.result(static_cast<unsigned>(res.status));
    for (HttpHeader& h : res.headers) msg.insert(h.name, h.value);
    msg.keep_alive(keepAlive);
  };
  if (head_) {
    auto msg = std::make_shared<http::response<http::empty_body>>();
    fill(*msg);
    msg->content_length(res.body.size());
    return write(std::move(msg));
  }
  auto msg = std::make_shared<http::response<http::string_body>>();
  fill(*msg);
  msg->body() = std::move(res.body);
  msg->prepare_payload();
  write(std::move(msg));
}

template <class Message>
void Connection::write(std::shared_ptr<Message> msg) {
  if (server_.options.writeTimeout > base::Duration::zero()) {
    stream_.expires_after(server_.options.writeTimeout);
  }
  http::async_write(stream_, *msg,
                    [self = shared_from_this(), msg](beast::error_code ec, std::size_t) {
                      self->stream_.expires_never();
                      self->busy_ = false;
                      bool again = !ec && msg->keep_alive() && !self->server_.shuttingDown;
                      if (!again) return self->Close();
                      self->ReadRequest();
                    });
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  busy_ = false;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  server_.connections.erase(shared_from_this());
}

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (shuttingDown || !acceptor.is_open()) return;
    if (ec) return acceptLater();
    acceptDelay = std::chrono::milliseconds(0);
    auto conn = std::make_shared<Connection>(*this, std::move(socket));
    connections.insert(conn);
    conn->ReadRequest();
    accept();
  });
}

void HttpServer::Impl::acceptLater() {
  acceptDelay =
      std::clamp(acceptDelay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
  acceptRetry.expires_after(acceptDelay);
  acceptRetry.async_wait([this](beast::error_code ec) {
    if (!ec && !shuttingDown) accept();
  });
}

void HttpServer::Impl::dispatch(std::shared_ptr<Connection> conn, ServerRequest req) {
  if (options.handleOnIoThread) return conn->Respond(handler(req));
  joinFinishedTasks();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto guard = asio::make_work_guard(ioc);
  try {
    std::thread t([this, conn, req = std::move(req), done, guard = std::move(guard)]() mutable {
      ServerResponse res = handler(req);
      // The connection travels on to the I/O thread, so that it is never
      // released, and so never destroyed, on this one.
      asio::post(ioc, [conn = std::move(conn), res = std::move(res)]() mutable {
        conn->Respond(std::move(res));
      });
      guard.reset();
      done->store(true);
    });
    tasks.push_back({std::move(t), std::move(done)});
  } catch (const std::system_error&) {
    // No thread to run the handler on: the server is out of resources.
    ServerResponse res;
    res.status = 503;
    conn->Respond(std::move(res));
  }
}

void HttpServer::Impl::joinFinishedTasks() {
  std::erase_if(tasks, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
}

void HttpServer::Impl::beginShutdown() {
  shuttingDown = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  // Copied: closing a connection removes it from the set.
  std::vector<std::shared_ptr<Connection>> open(connections.begin(), connections.end());
  for (auto& conn : open) {
    if (!conn->Busy()) conn->Close();
  }
}

HttpServer::HttpServer(std::unique_ptr<TcpListener> listener, Handler handler, Options options)
    : impl_(std::make_shared<Impl>(std::move(listener), std::move(handler), options)) {
  impl_->accept();
  impl_->ioThread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

HttpServer::~HttpServer() { Shutdown(); }

base::Result<std::unique_ptr<HttpServer>> HttpServer::Serve(std::unique_ptr<TcpListener> listener,
                                                            Handler handler, Options options) {
  try {
    // Not make_unique: the constructor is private.
    return std::unique_ptr<HttpServer>(
        new HttpServer(std::move(listener), std::move(handler), options));
  } catch (const std::system_error& e) {
    return base::NewError(std::string("start HTTP server: ") + e.what());
  }
}

void HttpServer::Shutdown() {
  std::call_once(impl_->shutdownOnce, [impl = impl_.get()] {
    asio::post(impl->ioc, [impl] { impl->beginShutdown(); });
    impl->work.reset();
    impl->ioThread.join();
    for (Impl::Task& t : impl->tasks) t.thread.join();
    impl->tasks.clear();
  });
}

const std::string& HttpServer::Address() const { return impl_->listener->Address(); }

}  // namespace platform
