// The demo MCP endpoint: an HTTP server on the loopback interface that serves /mcp behind a bearer key.
#include "demo/endpoint.h"

#include <chrono>
#include <memory>
#include <utility>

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

}  // namespace

Endpoint::Endpoint(std::string key) : key_(std::move(key)), server_(std::make_unique<httplib::Server>()) {
  // A client that sends a whole session over one connection must keep it: the
  // library's default closes a connection after 5 requests.
  server_->set_keep_alive_max_count(1000000000);
  server_->set_keep_alive_timeout(30);
  // Replies leave in one piece; without this a header and body written apart
  // can wait out the peer's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(kMaxBody);
  server_->Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) { serveMCP(req, res); });
  // This endpoint offers no event stream and no sessions to end.
  auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "POST");
  };
  server_->Get("/mcp", notAllowed);
  server_->Delete("/mcp", notAllowed);
}

Endpoint::~Endpoint() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

base::Result<int> Endpoint::Bind(int port) {
  if (port == 0) {
    port = server_->bind_to_any_port(kHost);
    if (port < 0) return base::NewError("bind 127.0.0.1: no free port");
  } else if (!server_->bind_to_port(kHost, port)) {
    return base::NewError("bind 127.0.0.1:" + std::to_string(port) + ": address not available");
  }
  port_ = port;
  return port;
}

void Endpoint::Serve() { server_->listen_after_bind(); }

void Endpoint::Start() {
  thread_ = std::thread([this] { Serve(); });
  // Stop only takes effect on a running server, so Start returns once it runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Endpoint::Stop() { server_->stop(); }

std::string Endpoint::MCPURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

bool Endpoint::authorized(const httplib::Request& req) const {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  if (header.size() <= scheme.size() || !equalsFold(std::string_view(header).substr(0, scheme.size()), scheme)) {
    return false;
  }
  return std::string_view(header).substr(scheme.size()) == key_;
}

void Endpoint::serveMCP(const httplib::Request& req, httplib::Response& res) const {
  if (!authorized(req)) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer");
    setJSON(res, R"({"error":"invalid_token","error_description":"a valid bearer key is required"})");
    return;
  }
  MCPReply reply = AnswerMCP(req.body);
  res.status = reply.status;
  if (!reply.body.empty()) setJSON(res, std::move(reply.body));
}

}  // namespace demo
