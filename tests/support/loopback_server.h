// Test servers on 127.0.0.1: an HTTP server for handlers, a raw TCP server for misbehaving peers.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as a LoopbackServer handler receives it.
struct SeenRequest {
  std::string method;  // "HEAD" for a HEAD request served by a GET handler
  std::string path;    // decoded
  HeaderList headers;  // as received
  std::string body;
  int remotePort = 0;                              // tells connections apart
  std::vector<std::string> matches;                // [0] the path, then the pattern's groups
  std::multimap<std::string, std::string> params;  // the decoded query

  // Header names compared without regard to letter case.
  bool HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }
  std::size_t HeaderCount(std::string_view name) const;
  // The first value of the header, or empty text.
  std::string Header(std::string_view name) const;
  // The first value of the query parameter, or empty text.
  std::string Param(const std::string& name) const;
};

// What a LoopbackServer handler answers.
struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string contentType;  // sent with a non-empty body; text/plain when empty

  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    contentType = std::move(type);
  }
  void SetHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void Redirect(std::string location, int code = 302) {
    status = code;
    SetHeader("Location", std::move(location));
  }
};

// An HTTP server on 127.0.0.1 at a port the system chooses.
//
// Register handlers with Handle, then Start(); the server then serves in
// background threads until Stop() or the destructor. Every request that
// reaches a handler is recorded, before the handler runs, in Seen().
//
// By default every response closes its connection. With keepAlive,
// connections stay open between requests and are closed after a second
// idle. Stop() closes idle connections at once and lets handlers in
// progress finish. Bodies with a text, JSON or XML type are sent gzipped to
// a client that accepts gzip. Request bodies may be up to 64 MiB.
//
// A handler that must hang (a slow reply) waits with WaitForStop, which
// Stop() ends at once. Peers that stall inside a body or break HTTP are
// RawServer's business.
class LoopbackServer {
 public:
  struct Options {
    bool keepAlive = false;
  };

  LoopbackServer() : LoopbackServer(Options{}) {}
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  using Handler = std::function<void(const SeenRequest&, Reply&)>;
  // Serves requests of `method` ("GET", which serves HEAD too, "POST",
  // "PUT", "PATCH" or "DELETE") whose path matches the regular expression
  // `pattern` whole. Register before Start().
  LoopbackServer& Handle(std::string_view method, const std::string& pattern, Handler handler);

  // Starts serving. Fails the current test when the server could not bind.
  void Start();
  // Wakes handlers in WaitForStop, stops serving and waits for the threads.
  // Later calls do nothing.
  void Stop();

  int Port() const;
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path = "/") const;

  // Requests recorded so far, oldest first.
  std::vector<SeenRequest> Seen() const;

  // Blocks until Stop() begins or `limit` passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One accepted connection of a RawServer, handed to its handler. Reads are
// buffered; each read blocks until the data arrives, the peer closes, or the
// server stops.
class RawConnection {
 public:
  struct Impl;
  explicit RawConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // The next request head, through the blank line that ends it; empty when
  // the stream ends first.
  std::string ReadHead();
  // The next request: its head, then as many body bytes as its
  // Content-Length announces. Empty when the stream ends first.
  std::string ReadRequest();
  // Up to `n` bytes; fewer when the stream ends first.
  std::string Read(std::size_t n);
  // Writes all of `data`; false when the connection broke.
  bool Write(std::string_view data);
  // Closes the connection now (the handler's return closes it too).
  void Close();
  // Drops the connection with a TCP reset instead of an orderly end.
  void Reset();
  // Blocks until the server stops or `limit` passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// A TCP server on 127.0.0.1 at a port the system chooses, for peers that do
// what an HTTP library would not: close early, stall, answer garbage, or
// show exactly what a client sent. Serves from construction; each accepted
// connection runs `handler` on a thread of its own and is closed when the
// handler returns. The destructor shuts every connection down, ends
// WaitForStop and joins the threads.
class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path = "/") const;
  // Connections accepted so far.
  int Accepted() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The value of header `name` (letter case ignored) in a request head as
// RawConnection::ReadHead returns it, or empty text.
std::string HeadHeader(std::string_view head, std::string_view name);

// A whole HTTP/1.1 response for a raw server to write: the status line (its
// reason phrase is "X"; clients ignore it), a Content-Length for `body`,
// `extraHeaders` (whole lines, each ending in CRLF), the blank line, `body`.
std::string RawResponse(int status, std::string_view body, std::string_view extraHeaders = {});

}  // namespace testsupport
