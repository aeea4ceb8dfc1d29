// A small HTTP/1.1 server: a handler per request, a header-read time limit, graceful shutdown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace platform {

// One request as the server hands it to its handler.
struct ServerRequest {
  std::string method;   // as sent: "GET", "HEAD", ...
  std::string target;   // as sent: the escaped path and query
  HttpHeaders headers;  // as received
  std::string body;
  std::string remoteAddress;  // the peer's "host:port", an IPv6 host in brackets

  // The first value of the named header (letter case ignored), or empty text.
  std::string Header(std::string_view name) const;
};

// A handler's answer. The server adds Content-Length itself; to a HEAD
// request it sends the header block alone.
struct ServerResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  // Replaces every header of that name (letter case ignored) with one value.
  void SetHeader(std::string_view name, std::string value);
};

// A TCP socket listening on one local address; the destructor closes it.
class TcpListener {
 public:
  // Listens on `address`, "host:port" with an IPv6 host in brackets. The
  // host is an IP literal, or a name that is looked up (its first IPv4
  // address preferred); port 0, or no port after the colon, lets the system
  // choose. Fails with "listen tcp <address>: <reason>".
  static base::Result<std::unique_ptr<TcpListener>> Listen(std::string_view address);

  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // The address actually bound, "host:port", an IPv6 host in brackets:
  // "127.0.0.1:54321", "[::1]:54321".
  const std::string& Address() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit TcpListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Serves HTTP/1.1 on a listener it owns. Each request runs `handler` in a
// task of its own, so handlers of different connections run at once (unless
// the options say otherwise); a handler must not throw. Connections are kept alive between requests
// when the client allows, unless the options say otherwise.
//
// readHeaderTimeout bounds the time from the moment a connection starts
// waiting for a request until that request's header has arrived (idle time
// between requests counts, so idle kept-alive connections are closed too);
// when it passes the connection is closed without a reply. writeTimeout
// bounds the writing of each response; when it passes the connection is
// closed, the response unfinished. Zero means no limit for either. Nothing
// else is timed. A header over 1 MiB, a body over the
// options' bodyLimit or a malformed request gets status 400 and the
// connection is closed.
class HttpServer {
 public:
  using Handler = std::function<ServerResponse(const ServerRequest&)>;
  struct Options {
    base::Duration readHeaderTimeout{0};
    // A client that does not read its responses holds its connection, and
    // so a shutdown, only this long.
    base::Duration writeTimeout{0};
    // The largest request body accepted, in bytes.
    std::uint64_t bodyLimit = 1 << 20;
    // False: every response closes its connection.
    bool keepAlive = true;
    // True: handlers run one at a time on the server's own I/O thread, which
    // spares a thread and two thread switches per request. Only for
    // handlers that never wait: a handler that waits holds up every
    // connection.
    bool handleOnIoThread = false;
  };

  // A server that accepts and serves in the background at once. Fails only
  // when the system cannot start a thread: "start HTTP server: <reason>".
  static base::Result<std::unique_ptr<HttpServer>> Serve(std::unique_ptr<TcpListener> listener,
                                                         Handler handler, Options options);
  // Shuts down, then closes the listener.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Graceful shutdown, with no deadline: stops accepting (the listener's
  // socket is closed), closes every connection that is not running a
  // handler (idle, or still reading a request), lets handlers in progress
  // finish and send their responses, then closes those connections too. On
  // return no handler runs and no task of the server is left. Later calls
  // do nothing. Call it from the owner's thread, never from a handler.
  // Without a writeTimeout, a response larger than the system's socket
  // buffers, to a client that does not read it, holds the shutdown up; with
  // one, for that long at most.
  void Shutdown();

  // The listener's bound address.
  const std::string& Address() const;

  struct Impl;

 private:
  // Throws std::system_error when no thread can be started, which Serve
  // turns into its error.
  HttpServer(std::unique_ptr<TcpListener> listener, Handler handler, Options options);

  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
