// The demo MCP endpoint: an HTTP server on the loopback interface that serves /mcp and its own
// sign-in.
#include "demo/endpoint.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/strings.h"
#include "demo/mcp_handler.h"
#include "platform/http_server.h"

namespace demo {
namespace {

using platform::ServerRequest;
using platform::ServerResponse;

// Room for the largest message a bridge sends (8 MiB) with a wide margin.
constexpr std::uint64_t kMaxBody = 64u << 20;

ServerResponse responseOf(Answer a) {
  ServerResponse res;
  res.status = a.status;
  for (auto& [name, value] : a.headers) res.headers.push_back({std::move(name), std::move(value)});
  if (!a.body.empty()) {
    res.SetHeader("Content-Type", std::move(a.contentType));
    res.body = std::move(a.body);
  }
  return res;
}

// The bearer token of `req`, or empty text.
std::string bearerToken(const ServerRequest& req) {
  std::string header = req.Header("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  if (header.size() <= scheme.size() ||
      !base::EqualFoldAscii(std::string_view(header).substr(0, scheme.size()), scheme)) {
    return {};
  }
  return header.substr(scheme.size());
}

}  // namespace

struct Endpoint::Impl {
  explicit Impl(EndpointOptions options)
      : key(std::move(options.key)),
        authorization(std::move(options.tokens)),
        idleTimeout(options.idleTimeout) {}

  ServerResponse serve(const ServerRequest& req);
  // The answer of the authorization side to GET or POST `path`; 404 for a path it does not serve.
  Answer serveAuthorization(std::string_view method, std::string_view path, std::string_view query,
                            const ServerRequest& req);
  ServerResponse serveMCP(const ServerRequest& req);

  std::string key;
  AuthorizationServer authorization;
  std::chrono::seconds idleTimeout;
  std::unique_ptr<platform::TcpListener> listener;  // from Bind until Serve takes it
  std::thread thread;
  int port = 0;
  std::string origin;  // set by Bind

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;  // Stop was called
  bool running = false;   // Serve's server accepts connections
  bool ended = false;     // Serve has returned, or never could serve
};

ServerResponse Endpoint::Impl::serve(const ServerRequest& req) {
  std::string_view target = req.target;
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  // A HEAD request is served as the GET it stands for; the server sends no body.
  std::string_view method =
      req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
  if (path == "/mcp") {
    if (method == "POST") return serveMCP(req);
    // This endpoint offers no event stream and no sessions to end.
    ServerResponse res;
    res.status = method == "GET" || method == "DELETE" ? 405 : 404;
    if (res.status == 405) res.SetHeader("Allow", "POST");
    return res;
  }
  return responseOf(serveAuthorization(method, path, query, req));
}

Answer Endpoint::Impl::serveAuthorization(std::string_view method, std::string_view path,
                                          std::string_view query, const ServerRequest& req) {
  AuthorizationServer& a = authorization;
  if (method == "GET") {
    if (path == "/.well-known/oauth-protected-resource/mcp" ||
        path == "/.well-known/oauth-protected-resource") {
      return a.ProtectedResource();
    }
    if (path == "/.well-known/oauth-authorization-server") return a.Metadata();
    if (path == "/authorize") return a.Authorize(query);
  } else if (method == "POST") {
    if (path == "/register") return a.Register(req.body);
    if (path == "/token") return a.Token(req.Header("Content-Type"), req.body);
    if (path == "/revoke") return a.Revoke(req.Header("Content-Type"), req.body);
  }
  Answer notFound;
  notFound.status = 404;
  return notFound;
}

ServerResponse Endpoint::Impl::serveMCP(const ServerRequest& req) {
  const std::string token = bearerToken(req);
  const bool isKey = !key.empty() && token == key;
  AccessCheck check =
      token.empty() || isKey ? AccessCheck::kUnknown : authorization.CheckAccessToken(token);
  ServerResponse res;
  if (!isKey && check != AccessCheck::kValid) {
    res.status = 401;
    std::string challenge =
        "Bearer resource_metadata=\"" + origin + "/.well-known/oauth-protected-resource/mcp\"";
    if (!token.empty()) {
      challenge +=
          check == AccessCheck::kExpired
              ? ", error=\"invalid_token\", error_description=\"The access token expired\""
              : ", error=\"invalid_token\", error_description=\"The access token is not valid\"";
    }
    res.SetHeader("WWW-Authenticate", std::move(challenge));
    res.SetHeader("Content-Type", "application/json");
    res.body =
        R"({"error":"invalid_token","error_description":"a valid bearer token is required"})";
    return res;
  }
  // Sent as it is: never compressed (a loopback peer gains nothing from it,
  // and the bridge's cost would hide behind the endpoint's).
  MCPReply reply = AnswerMCP(req.body);
  res.status = reply.status;
  if (!reply.body.empty()) {
    res.SetHeader("Content-Type", "application/json");
    res.body = std::move(reply.body);
  }
  return res;
}

Endpoint::Endpoint(std::string key)
    : Endpoint(EndpointOptions{std::move(key), {}, std::chrono::seconds(30)}) {}

Endpoint::Endpoint(EndpointOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Endpoint::~Endpoint() {
  Stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<int> Endpoint::Bind(int port) {
  base::Result<std::unique_ptr<platform::TcpListener>> listener =
      platform::TcpListener::Listen("127.0.0.1:" + std::to_string(port));
  if (!listener.has_value()) return base::Wrap("bind", listener.error());
  std::string_view address = (*listener)->Address();
  impl_->port = std::stoi(std::string(address.substr(address.rfind(':') + 1)));
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->listener = std::move(listener).value();
  impl_->origin = Origin();
  impl_->authorization.SetOrigin(impl_->origin);
  return impl_->port;
}

void Endpoint::Serve() {
  Impl& impl = *impl_;
  std::unique_lock<std::mutex> lock(impl.mu);
  std::unique_ptr<platform::TcpListener> listener = std::move(impl.listener);
  std::unique_ptr<platform::HttpServer> server;
  if (listener) {
    platform::HttpServer::Options options;
    // Idle time between requests counts against the header's limit, which
    // is what closes connections a client leaves open.
    options.readHeaderTimeout = impl.idleTimeout;
    options.bodyLimit = kMaxBody;
    // Every handler answers at once, without waiting on anything but a short lock.
    options.handleOnIoThread = true;
    auto served = platform::HttpServer::Serve(
        std::move(listener), [&impl](const ServerRequest& req) { return impl.serve(req); },
        options);
    if (served.has_value()) server = std::move(served).value();
  }
  impl.running = server != nullptr;
  impl.cv.notify_all();
  if (server) impl.cv.wait(lock, [&] { return impl.stopping; });
  lock.unlock();
  // Shut down outside the lock: handlers in progress finish first.
  server.reset();
  lock.lock();
  impl.running = false;
  impl.ended = true;
  impl.cv.notify_all();
}

void Endpoint::Start() {
  impl_->thread = std::thread([this] { Serve(); });
  // Returns once the server accepts connections, or could not start.
  std::unique_lock<std::mutex> lock(impl_->mu);
  impl_->cv.wait(lock, [this] { return impl_->running || impl_->ended; });
}

void Endpoint::Stop() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->stopping = true;
  impl_->cv.notify_all();
}

int Endpoint::Port() const { return impl_->port; }

std::string Endpoint::Origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string Endpoint::MCPURL() const { return Origin() + "/mcp"; }

AuthorizationServer& Endpoint::Authorization() { return impl_->authorization; }

}  // namespace demo
