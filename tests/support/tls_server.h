// A TLS server on 127.0.0.1 whose connections a test scripts byte by byte, for the HTTPS tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_authority.h"

namespace testsupport {

// One accepted connection of a TlsServer, handed to its handler. The TLS
// handshake happens at the first read or write, or at Handshake(); a
// handler that never calls any of them leaves the client waiting for it.
// Each read blocks until the data arrives, the peer closes, or the server
// stops.
class TlsConnection {
 public:
  struct Impl;
  explicit TlsConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Completes the handshake; false when it failed (the client refused the
  // certificate, say) or the server stopped.
  bool Handshake();
  // The next request head, through the blank line that ends it; empty when
  // the stream ends first.
  std::string ReadHead();
  // The next request: its head, then as many body bytes as its
  // Content-Length announces. Empty when the stream ends first.
  std::string ReadRequest();
  // Writes all of `data`; false when the connection broke.
  bool Write(std::string_view data);
  // Ends the TLS session with its closing alert and closes the connection
  // (the handler's return does this too).
  void Close();
  // Closes the connection without the closing alert, as a cut line does.
  void Cut();
  // Drops the connection with a TCP reset: no closing alert, no orderly end.
  void Reset();
  // Blocks until the server stops or `limit` passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// A TLS server on 127.0.0.1 at a port the system chooses, showing
// `identity`. Serves from construction; each accepted connection runs
// `handler` on a thread of its own. The destructor shuts every connection
// down, ends WaitForStop and joins the threads. Fails the current test
// when it cannot listen or the identity is unusable.
class TlsServer {
 public:
  using Handler = std::function<void(TlsConnection&)>;

  TlsServer(const ServerIdentity& identity, Handler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int Port() const;
  // "https://HOST:PORT" followed by `path`.
  std::string Url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;
  // Connections accepted so far.
  int Accepted() const;
  // Every request head (with its body, when read by ReadRequest) that a
  // connection has read so far, oldest first: what the clients sent.
  std::vector<std::string> Requests() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace testsupport
