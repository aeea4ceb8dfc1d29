// Tests for the HTTP server and TCP listener with real clients on loopback.
#include "platform/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tests/support/system.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testsupport::Eventually;
using testsupport::Gate;

// A plain TCP client that writes raw bytes and reads until the server
// closes, each read bounded so that a server that never closes fails the
// test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(const std::string& address) : socket_(ioc_) {
    std::size_t colon = address.rfind(':');
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                     static_cast<unsigned short>(std::stoi(address.substr(colon + 1))));
    boost::system::error_code ec;
    socket_.connect(ep, ec);
    connected_ = !ec;
  }
  bool Connected() const { return connected_; }
  unsigned short LocalPort() const {
    boost::system::error_code ec;
    return socket_.local_endpoint(ec).port();
  }
  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  void Send(std::string_view data) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(data.data(), data.size()), ec);
  }
  // Everything until the server closes the connection or `limit` passes;
  // `closed` tells which.
  std::string ReadUntilClosed(std::chrono::milliseconds limit, bool* closed) {
    std::string out;
    char buf[4096];
    *closed = false;
    std::function<void()> next = [&] {
      socket_.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
        out.append(buf, n);
        if (ec) {
          *closed = true;
          return;
        }
        next();
      });
    };
    next();
    ioc_.restart();
    ioc_.run_for(limit);
    if (!*closed) {
      socket_.cancel();
      ioc_.restart();
      ioc_.run();
      *closed = false;
    }
    return out;
  }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  bool connected_ = false;
};

std::unique_ptr<TcpListener> listenLoopback() {
  base::Result<std::unique_ptr<TcpListener>> l = TcpListener::Listen("127.0.0.1:0");
  if (!l.has_value()) {
    ADD_FAILURE() << l.error().Message();
    return nullptr;
  }
  return std::move(l).value();
}

// A server started with Serve; a test that cannot start one fails.
std::unique_ptr<HttpServer> serve(std::unique_ptr<TcpListener> listener,
                                  HttpServer::Handler handler, HttpServer::Options options) {
  base::Result<std::unique_ptr<HttpServer>> server =
      HttpServer::Serve(std::move(listener), std::move(handler), options);
  if (!server.has_value()) {
    ADD_FAILURE() << server.error().Message();
    return nullptr;
  }
  return std::move(server).value();
}

HttpRequest get(const std::string& url) {
  return std::move(NewRequest(base::Context::Background(), "GET", url)).value();
}

std::string url(const HttpServer& server, std::string_view target) {
  return "http://" + server.Address() + std::string(target);
}

TEST(TcpListenerTest, BindsLoopbackAndReportsThePortChosen) {
  std::unique_ptr<TcpListener> l = listenLoopback();
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(l->Address().starts_with("127.0.0.1:"));
  EXPECT_NE(l->Address(), "127.0.0.1:0");
  RawClient client(l->Address());
  EXPECT_TRUE(client.Connected());
}

TEST(TcpListenerTest, IPv6HostIsWrittenInBrackets) {
  base::Result<std::unique_ptr<TcpListener>> l = TcpListener::Listen("[::1]:0");
  if (!l.has_value()) GTEST_SKIP() << "no IPv6 loopback: " << l.error().Message();
  EXPECT_TRUE((*l)->Address().starts_with("[::1]:")) << (*l)->Address();
}

TEST(TcpListenerTest, AddressesThatCannotBeBoundFail) {
  std::unique_ptr<TcpListener> taken = listenLoopback();
  ASSERT_NE(taken, nullptr);
  struct Case {
    std::string address, reason;
  } cases[] = {
      {"127.0.0.1", "missing port in address"},
      {"127.0.0.1:99999", "invalid port"},
      {"127.0.0.1:8x", "invalid port"},
      {"::1:0", "too many colons in address"},
      {"[::1:0", "missing ']' in address"},
      {taken->Address(), ""},  // in use: the system's own reason
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    base::Result<std::unique_ptr<TcpListener>> l = TcpListener::Listen(c.address);
    ASSERT_FALSE(l.has_value());
    std::string prefix = "listen tcp " + c.address + ": ";
    EXPECT_TRUE(l.error().Message().starts_with(prefix + c.reason)) << l.error().Message();
    EXPECT_GT(l.error().Message().size(), prefix.size());
  }
}

TEST(HttpServerTest, HandlerSeesTheRequestAndItsResponseIsSent) {
  std::mutex mu;
  ServerRequest seen;
  auto server =
      serve(listenLoopback(),
            [&](const ServerRequest& req) {
              {
                std::lock_guard<std::mutex> lock(mu);
                seen = req;
              }
              ServerResponse res;
              res.status = 201;
              res.SetHeader("Content-Type", "text/plain");
              res.SetHeader("content-type",
                            "text/html; charset=utf-8");  // replaces the first
              res.body = "made";
              return res;
            },
            {});
  HttpRequest req = std::move(NewRequest(base::Context::Background(), "POST",
                                         url(*server, "/a%20b/c?x=1&y=%7e+"), "payload"))
                        .value();
  req.SetHeader("X-Test", "yes");
  base::Result<HttpResponse> res = HttpClient().Do(std::move(req));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->Header("Content-Length"), "4");
  EXPECT_EQ(res->body, "made");
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/a%20b/c?x=1&y=%7e+");
  EXPECT_EQ(seen.Header("x-test"), "yes");
  EXPECT_EQ(seen.body, "payload");
}

TEST(HttpServerTest, HeadGetsTheHeaderBlockAlone) {
  auto server = serve(listenLoopback(),
                      [](const ServerRequest&) {
                        ServerResponse res;
                        res.body = "0123456789";
                        return res;
                      },
                      {});
  RawClient client(server->Address());
  client.Send("HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  bool closed = false;
  std::string reply = client.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("Content-Length: 10\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;
}

TEST(HttpServerTest, MalformedRequestGets400AndTheConnectionCloses) {
  auto server = serve(listenLoopback(), [](const ServerRequest&) { return ServerResponse{}; }, {});
  RawClient client(server->Address());
  client.Send("GET / HTTP/1.1\r\nBad Header\r\n\r\n");
  bool closed = false;
  std::string reply = client.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
}

TEST(HttpServerTest, KeptAliveConnectionServesSeveralRequests) {
  auto server = serve(listenLoopback(),
                      [](const ServerRequest& req) {
                        ServerResponse res;
                        res.body = req.target;
                        return res;
                      },
                      {});
  RawClient client(server->Address());
  client.Send(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n"
      "Connection: close\r\n\r\n");
  bool closed = false;
  std::string reply = client.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(reply.find("\r\n\r\n/one"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n/two")) << reply;
}

// Each request's handler runs in a task of its own: the first waits for the
// second to start, which a server serving one handler at a time never lets
// happen. The second request goes out only once the first handler runs.
TEST(HttpServerTest, HandlersOfDifferentConnectionsRunAtOnce) {
  Gate firstStarted, secondStarted;
  auto server = serve(listenLoopback(),
                      [&](const ServerRequest& req) {
                        ServerResponse res;
                        if (req.target == "/first") {
                          firstStarted.Open();
                          res.body = secondStarted.Wait(10s) ? "saw second" : "alone";
                        } else {
                          secondStarted.Open();
                        }
                        return res;
                      },
                      {});
  auto first =
      std::async(std::launch::async, [&] { return HttpClient().Do(get(url(*server, "/first"))); });
  ASSERT_TRUE(firstStarted.Wait(10s));
  base::Result<HttpResponse> second = HttpClient().Do(get(url(*server, "/second")));
  ASSERT_TRUE(second.has_value());
  base::Result<HttpResponse> firstRes = first.get();
  ASSERT_TRUE(firstRes.has_value()) << firstRes.error().Message();
  EXPECT_EQ(firstRes->body, "saw second");
}

TEST(HttpServerTest, BodiesUpToTheLimitAreServedAndLargerOnesRefused) {
  struct Case {
    std::string name;
    HttpServer::Options options;
    std::size_t bodySize;
    bool served;
  } cases[] = {
      {"default limit, 1 MiB", {}, 1 << 20, true},
      {"default limit, 1 MiB and a byte", {}, (1 << 20) + 1, false},
      {"limit 16, 16 bytes", {.bodyLimit = 16}, 16, true},
      {"limit 16, 17 bytes", {.bodyLimit = 16}, 17, false},
      {"limit 9 MiB, 9 MiB", {.bodyLimit = 9 << 20}, 9 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve(
        listenLoopback(),
        [](const ServerRequest& req) {
          ServerResponse res;
          res.body = std::to_string(req.body.size());
          return res;
        },
        c.options);
    RawClient client(server->Address());
    client.Send("POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                std::to_string(c.bodySize) + "\r\n\r\n");
    // A body over the limit is refused on its announced length, unsent.
    if (c.served) client.Send(std::string(c.bodySize, 'b'));
    bool closed = false;
    std::string reply = client.ReadUntilClosed(10s, &closed);
    EXPECT_TRUE(closed);
    if (c.served) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::to_string(c.bodySize))) << reply;
    } else {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
    }
  }
}

TEST(HttpServerTest, WithoutKeepAliveEachResponseClosesItsConnection) {
  auto server = serve(listenLoopback(),
                      [](const ServerRequest& req) {
                        ServerResponse res;
                        res.body = req.target;
                        return res;
                      },
                      {.keepAlive = false});
  RawClient client(server->Address());
  client.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  std::string reply = client.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n/one")) << reply;
}

TEST(HttpServerTest, HandlerSeesThePeersAddress) {
  std::mutex mu;
  std::string seen;
  auto server = serve(listenLoopback(),
                      [&](const ServerRequest& req) {
                        std::lock_guard<std::mutex> lock(mu);
                        seen = req.remoteAddress;
                        return ServerResponse{};
                      },
                      {});
  RawClient client(server->Address());
  client.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  bool closed = false;
  client.ReadUntilClosed(10s, &closed);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, "127.0.0.1:" + std::to_string(client.LocalPort()));
}

// With handleOnIoThread every handler runs on the one thread that serves
// the sockets: a count kept per thread goes on rising from connection to
// connection, where a fresh task would start it again.
TEST(HttpServerTest, HandlersMayRunOnTheServersOwnThread) {
  auto server = serve(listenLoopback(),
                      [](const ServerRequest&) {
                        thread_local int calls = 0;
                        ServerResponse res;
                        res.body = std::to_string(++calls);
                        return res;
                      },
                      {.handleOnIoThread = true});
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    RawClient client(server->Address());
    client.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    std::string reply = client.ReadUntilClosed(10s, &closed);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::to_string(i))) << reply;
  }
}

TEST(HttpServerTest, HeaderNotCompleteWithinTheLimitClosesTheConnection) {
  auto server = serve(listenLoopback(), [](const ServerRequest&) { return ServerResponse{}; },
                      {.readHeaderTimeout = 200ms});
  struct Case {
    std::string name, sent;
  } cases[] = {
      {"nothing sent", ""},
      {"half a header", "GET / HTTP/1.1\r\nHost: x\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server->Address());
    client.Send(c.sent);
    bool closed = false;
    std::string reply = client.ReadUntilClosed(10s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply, "");
  }
}

TEST(HttpServerTest, IdleKeptAliveConnectionIsClosedAfterTheLimit) {
  auto server = serve(listenLoopback(), [](const ServerRequest&) { return ServerResponse{}; },
                      {.readHeaderTimeout = 200ms});
  RawClient client(server->Address());
  client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  std::string reply = client.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
}

// Returns once the server at `address` has closed, at its header limit, a
// connection that sends nothing, opened now. The server arms a connection's
// limit as it accepts it, one connection after another on one thread, so by
// then the limit of every connection it accepted before has passed as well.
bool outwaitHeaderLimit(const std::string& address) {
  RawClient idle(address);
  bool closed = false;
  return idle.ReadUntilClosed(10s, &closed).empty() && closed;
}

// Only the header is timed: a handler that takes longer than the limit, and
// a body that comes later than it, are still served.
TEST(HttpServerTest, LimitCoversTheHeaderOnly) {
  std::string address;
  std::atomic<bool> handlerOutwaited{false};
  auto server = serve(listenLoopback(),
                      [&](const ServerRequest& req) {
                        handlerOutwaited = outwaitHeaderLimit(address);
                        ServerResponse res;
                        res.body = req.body;
                        return res;
                      },
                      {.readHeaderTimeout = 200ms});
  address = server->Address();
  RawClient client(address);
  client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(outwaitHeaderLimit(address));
  client.Send("body");
  bool closed = false;
  std::string reply = client.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nbody")) << reply;
  EXPECT_TRUE(handlerOutwaited);
}

// Shutdown closes idle connections at once, lets a handler in progress
// finish and answer, and returns only after it has.
TEST(HttpServerTest, ShutdownWaitsForHandlersInProgressAndClosesIdleConnections) {
  Gate handlerStarted, release;
  std::atomic<bool> handlerDone{false};
  auto server = serve(
      listenLoopback(),
      [&](const ServerRequest&) {
        handlerStarted.Open();
        release.Wait(30s);
        handlerDone = true;
        ServerResponse res;
        res.body = "finished";
        return res;
      },
      HttpServer::Options{});
  std::string address = server->Address();

  RawClient idle(address);
  RawClient busy(address);
  busy.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(handlerStarted.Wait(10s));

  std::atomic<bool> shutDown{false}, handlerDoneAtReturn{false};
  std::thread stopper([&] {
    server->Shutdown();
    handlerDoneAtReturn = handlerDone.load();
    shutDown = true;
  });
  bool closed = false;
  EXPECT_EQ(idle.ReadUntilClosed(10s, &closed), "");
  EXPECT_TRUE(closed) << "idle connection left open";
  // That a shutdown has not returned is announced by nothing: a wrong one is
  // given this long to return, a right one never does. However late a wrong
  // one returns, the check after the join sees that the handler was not done.
  EXPECT_FALSE(Eventually([&] { return shutDown.load(); }, 100ms))
      << "shutdown returned while a handler ran";

  release.Open();
  std::string reply = busy.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nfinished")) << reply;
  stopper.join();
  EXPECT_TRUE(handlerDone);
  EXPECT_TRUE(handlerDoneAtReturn) << "shutdown returned before the handler was done";
  EXPECT_FALSE(RawClient(address).Connected()) << "still accepting after shutdown";
  server.reset();
}

// A response that a client reads is written whole; one that it does not
// read is given up at the write limit, so the shutdown ends.
TEST(HttpServerTest, WriteLimitClosesAConnectionWhoseClientDoesNotRead) {
  if (testsupport::UnderWine()) {
    GTEST_SKIP() << "Wine does not end a pending socket write when the socket is closed at the "
                    "limit; Windows does";
  }
  Gate largeRequested;
  auto server = serve(
      listenLoopback(),
      [&](const ServerRequest& req) {
        ServerResponse res;
        res.body.assign(req.target == "/small" ? 1 << 20 : 64 << 20, 'x');
        if (req.target == "/large") largeRequested.Open();
        return res;
      },
      HttpServer::Options{.writeTimeout = 2s});
  RawClient reader(server->Address());
  reader.Send("GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  bool closed = false;
  std::string reply = reader.ReadUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(1 << 20, 'x')));

  RawClient stalled(server->Address());
  stalled.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
  // From the handler on, the connection is busy: the shutdown waits for its
  // response, which it would close at once were the request not read yet.
  ASSERT_TRUE(largeRequested.Wait(10s));
  std::future<void> shutDown = std::async(std::launch::async, [&] { server->Shutdown(); });
  // Bounded, so that a shutdown held for good fails here; closing the client
  // then lets it end.
  EXPECT_EQ(shutDown.wait_for(60s), std::future_status::ready) << "shutdown held by a non-reader";
  stalled.Close();
  shutDown.get();
}

TEST(HttpServerTest, ShutdownOfAnIdleServerReturnsAndRepeats) {
  auto server = serve(listenLoopback(), [](const ServerRequest&) { return ServerResponse{}; }, {});
  base::Result<HttpResponse> res = HttpClient().Do(get(url(*server, "/")));
  ASSERT_TRUE(res.has_value());
  server->Shutdown();
  server->Shutdown();
  base::Result<HttpResponse> after = HttpClient().Do(get(url(*server, "/")));
  EXPECT_FALSE(after.has_value());
}

}  // namespace
}  // namespace platform
