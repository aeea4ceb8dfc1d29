// The demo MCP endpoint: an HTTP server on the loopback interface that serves /mcp behind a bearer key.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "base/result.h"

namespace demo {

// A JSON-only MCP endpoint (POST /mcp, answered by AnswerMCP) that accepts a
// request only with "Authorization: Bearer <key>"; others get 401 with a
// `WWW-Authenticate: Bearer` challenge. Connections are kept alive between
// requests. More routes (an authorization side) are added through Routes()
// before Serve or Start.
class Endpoint {
 public:
  explicit Endpoint(std::string key);
  ~Endpoint();  // stops the server and joins the background thread, if any
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Binds to 127.0.0.1 on `port` (0: a free port chosen by the system) and
  // starts listening, so clients may connect from here on. Returns the port.
  // Fails when the address cannot be bound.
  base::Result<int> Bind(int port);

  // Accepts and serves connections on the bound port until Stop.
  void Serve();
  // Serve on a background thread; returns once the server runs.
  void Start();
  // Ends Serve; safe from any thread, and more than once.
  void Stop();

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/mcp".
  std::string MCPURL() const;
  // The underlying server, for routes beyond /mcp.
  httplib::Server& Routes() { return *server_; }

 private:
  bool authorized(const httplib::Request& req) const;
  void serveMCP(const httplib::Request& req, httplib::Response& res) const;

  std::string key_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace demo
