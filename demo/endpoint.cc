// The demo MCP endpoint: an HTTP server on the loopback interface that serves /mcp and its own sign-in.
#include "demo/endpoint.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <httplib.h>

#include "base/error.h"
#include "demo/mcp_handler.h"

namespace demo {
namespace {

constexpr const char* kHost = "127.0.0.1";
// Room for the largest message a bridge sends (8 MiB) with a wide margin.
constexpr size_t kMaxBody = 64u << 20;

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Sends `body` as it is: a body given with its length is never compressed
// (a loopback peer gains nothing from it, and the bridge's cost would hide
// behind the endpoint's), and it is written without another copy.
void setJSON(httplib::Response& res, std::string body) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), "application/json",
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

void send(const Answer& a, httplib::Response& res) {
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  if (!a.body.empty()) res.set_content(a.body, a.contentType);
}

// The bearer token of `req`, or empty text.
std::string bearerToken(const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  if (header.size() <= scheme.size() || !equalsFold(std::string_view(header).substr(0, scheme.size()), scheme)) {
    return {};
  }
  return header.substr(scheme.size());
}

}  // namespace

struct Endpoint::Impl {
  explicit Impl(EndpointOptions options)
      : key(std::move(options.key)), authorization(std::move(options.tokens)), idleTimeout(options.idleTimeout) {}

  void routeMCP();
  void routeAuthorization();
  void serveMCP(const httplib::Request& req, httplib::Response& res);

  std::string key;
  AuthorizationServer authorization;
  std::chrono::seconds idleTimeout;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string origin;  // set by Bind
};

void Endpoint::Impl::routeMCP() {
  server.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) { serveMCP(req, res); });
  // This endpoint offers no event stream and no sessions to end.
  auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "POST");
  };
  server.Get("/mcp", notAllowed);
  server.Delete("/mcp", notAllowed);
}

void Endpoint::Impl::routeAuthorization() {
  AuthorizationServer& a = authorization;
  auto resource = [&a](const httplib::Request&, httplib::Response& res) { send(a.ProtectedResource(), res); };
  server.Get("/.well-known/oauth-protected-resource/mcp", resource);
  server.Get("/.well-known/oauth-protected-resource", resource);
  server.Get("/.well-known/oauth-authorization-server",
             [&a](const httplib::Request&, httplib::Response& res) { send(a.Metadata(), res); });
  server.Post("/register", [&a](const httplib::Request& req, httplib::Response& res) {
    send(a.Register(req.body), res);
  });
  server.Get("/authorize", [&a](const httplib::Request& req, httplib::Response& res) {
    std::string_view target = req.target;
    std::size_t q = target.find('?');
    send(a.Authorize(q == std::string_view::npos ? std::string_view() : target.substr(q + 1)), res);
  });
  server.Post("/token", [&a](const httplib::Request& req, httplib::Response& res) {
    send(a.Token(req.get_header_value("Content-Type"), req.body), res);
  });
  server.Post("/revoke", [&a](const httplib::Request& req, httplib::Response& res) {
    send(a.Revoke(req.get_header_value("Content-Type"), req.body), res);
  });
}

void Endpoint::Impl::serveMCP(const httplib::Request& req, httplib::Response& res) {
  const std::string token = bearerToken(req);
  const bool isKey = !key.empty() && token == key;
  AccessCheck check = token.empty() || isKey ? AccessCheck::kUnknown : authorization.CheckAccessToken(token);
  if (!isKey && check != AccessCheck::kValid) {
    res.status = 401;
    std::string challenge = "Bearer resource_metadata=\"" + origin + "/.well-known/oauth-protected-resource/mcp\"";
    if (!token.empty()) {
      challenge += check == AccessCheck::kExpired
                       ? ", error=\"invalid_token\", error_description=\"The access token expired\""
                       : ", error=\"invalid_token\", error_description=\"The access token is not valid\"";
    }
    res.set_header("WWW-Authenticate", challenge);
    setJSON(res, R"({"error":"invalid_token","error_description":"a valid bearer token is required"})");
    return;
  }
  MCPReply reply = AnswerMCP(req.body);
  res.status = reply.status;
  if (!reply.body.empty()) setJSON(res, std::move(reply.body));
}

Endpoint::Endpoint(std::string key) : Endpoint(EndpointOptions{std::move(key), {}, std::chrono::seconds(30)}) {}

Endpoint::Endpoint(EndpointOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  httplib::Server& server = impl_->server;
  // A client that sends a whole session over one connection must keep it: the
  // library's default closes a connection after 5 requests.
  server.set_keep_alive_max_count(1000000000);
  server.set_keep_alive_timeout(impl_->idleTimeout.count());
  // Replies leave in one piece; without this a header and body written apart
  // can wait out the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxBody);
  impl_->routeMCP();
  impl_->routeAuthorization();
}

Endpoint::~Endpoint() {
  Stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<int> Endpoint::Bind(int port) {
  httplib::Server& server = impl_->server;
  if (port == 0) {
    port = server.bind_to_any_port(kHost);
    if (port < 0) return base::NewError("bind 127.0.0.1: no free port");
  } else if (!server.bind_to_port(kHost, port)) {
    return base::NewError("bind 127.0.0.1:" + std::to_string(port) + ": address not available");
  }
  impl_->port = port;
  impl_->origin = Origin();
  impl_->authorization.SetOrigin(impl_->origin);
  return port;
}

void Endpoint::Serve() { impl_->server.listen_after_bind(); }

void Endpoint::Start() {
  impl_->thread = std::thread([this] { Serve(); });
  // Stop only takes effect on a running server, so Start returns once it runs.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Endpoint::Stop() { impl_->server.stop(); }

int Endpoint::Port() const { return impl_->port; }

std::string Endpoint::Origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string Endpoint::MCPURL() const { return Origin() + "/mcp"; }

AuthorizationServer& Endpoint::Authorization() { return impl_->authorization; }

}  // namespace demo
