// The demo MCP endpoint: an HTTP server on the loopback interface that serves /mcp and its own
// sign-in.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "demo/authorization.h"

namespace demo {

struct EndpointOptions {
  // A fixed bearer key /mcp accepts besides the access tokens it issued;
  // empty: only issued tokens.
  std::string key;
  // Lifetimes and clock of the issued tokens.
  TokenPolicy tokens;
  // How long a kept-alive connection may sit idle (or a new one wait for its
  // request's header) before the endpoint closes it. Stop does not wait for
  // idle connections: it closes them at once.
  std::chrono::seconds idleTimeout{30};
};

// A JSON-only MCP endpoint (POST /mcp, answered by AnswerMCP) together with
// the authorization side a hosted service offers on the same origin (see
// AuthorizationServer). /mcp accepts "Authorization: Bearer <token>" with an
// access token it issued and that has neither expired nor been revoked, or
// with the fixed key. Others get 401 with a challenge that names the
// protected-resource document, and error="invalid_token" for a token that
// is expired or unknown. Connections are kept alive between requests.
class Endpoint {
 public:
  explicit Endpoint(std::string key);
  explicit Endpoint(EndpointOptions options);
  ~Endpoint();  // stops the server and joins the background thread, if any
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Binds to 127.0.0.1 on `port` (0: a free port chosen by the system) and
  // starts listening, so clients may connect from here on. Returns the port.
  // Fails when the address cannot be bound: "bind: listen tcp 127.0.0.1:N: <reason>".
  base::Result<int> Bind(int port);

  // Accepts and serves connections on the bound port until Stop, then lets
  // the requests in progress finish. Returns at once without a bound port.
  void Serve();
  // Serve on a background thread; returns once the server runs.
  void Start();
  // Ends Serve; safe from any thread, and more than once.
  void Stop();

  int Port() const;
  // "http://127.0.0.1:<port>", the origin of every address it serves.
  std::string Origin() const;
  // Origin() + "/mcp", the resource its tokens are issued for.
  std::string MCPURL() const;

  // The authorization side, for what tests look at and arrange: request
  // counts, tokens without a browser, revoking a refresh token.
  AuthorizationServer& Authorization();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace demo
