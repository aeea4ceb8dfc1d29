// Test servers on 127.0.0.1: an HTTP server for handlers, a raw TCP server for misbehaving peers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace testsupport {

// One request as a LoopbackServer handler received it.
struct SeenRequest {
  std::string method;       // "HEAD" for a HEAD request served by a Get handler
  std::string path;
  httplib::Headers headers; // names compared without regard to case
  std::string body;
  int remotePort = 0;       // tells connections apart

  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
  // The first value of the header, or empty text.
  std::string Header(const std::string& name) const;
};

// An HTTP server (cpp-httplib) on 127.0.0.1 at a port the system chooses.
//
// Register handlers with Get, Post, Put, Delete (or on Routes() directly),
// then Start(); the server then serves in background threads until Stop() or
// the destructor. Requests that reach a handler registered through Get,
// Post, Put or Delete are recorded, before the handler runs, in Seen().
//
// By default every response closes its connection, so Stop() never waits
// for idle connections. With keepAlive, connections stay open between
// requests; then Stop() may wait up to one second for each connection a
// client keeps open (cpp-httplib checks idle connections once a second).
//
// A handler that must hang (a slow reply, a stalled body) waits with
// WaitForStop, which Stop() ends at once.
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

  using Handler = httplib::Server::Handler;
  LoopbackServer& Get(const std::string& pattern, Handler handler);
  LoopbackServer& Post(const std::string& pattern, Handler handler);
  LoopbackServer& Put(const std::string& pattern, Handler handler);
  LoopbackServer& Delete(const std::string& pattern, Handler handler);
  // The underlying server, for anything else; register before Start().
  httplib::Server& Routes() { return server_; }

  // Starts serving. Fails the current test when the server could not bind.
  void Start();
  // Wakes handlers in WaitForStop, stops serving and waits for the threads.
  // Later calls do nothing.
  void Stop();

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path = "/") const;

  // Requests recorded so far, oldest first.
  std::vector<SeenRequest> Seen() const;

  // Blocks until Stop() begins or `limit` passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds limit) const;

 private:
  Handler recording(Handler handler);

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  bool started_ = false;

  mutable std::mutex mu_;
  mutable std::condition_variable stopCv_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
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

}  // namespace testsupport
