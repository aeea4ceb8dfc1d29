// The TLS test server on POSIX sockets and OpenSSL, one thread per connection.
#include "tests/support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/error_text_posix.h"
#include "tests/support/handoff.h"
#include "tests/support/loopback_server.h"

namespace testsupport {
namespace {

// Accepts loopback connections on one thread and runs the handler for each on another. The
// constructor builds the TLS context, binds the listener and starts the accept loop, which wraps
// each socket in a connection object, lists it and starts its thread. Reads pass through the
// connection's buffer, and the requests cut from it are recorded in the shared server state under
// its mutex. The destructor depends on order: it raises the stop flag and interrupts the listed
// connections, ends the accept loop, joins the handler threads, and then closes the descriptors
// and frees the context.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// A server context showing `identity`; null (and a test failure) when it is unusable.
SSL_CTX* newContext(const ServerIdentity& identity) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  std::unique_ptr<BIO, BioFree> certBio(BIO_new_mem_buf(
      identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size())));
  std::unique_ptr<BIO, BioFree> keyBio(
      BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size())));
  std::unique_ptr<X509, CertFree> cert(
      certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  // The context takes its own references to the certificate and key, so the local owners may
  // release theirs on return.
  if (ctx != nullptr && cert && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
      SSL_CTX_use_PrivateKey(ctx, key.get()) == 1) {
    return ctx;
  }
  char text[256] = "no OpenSSL error queued";
  // Takes the oldest queued error; the preset text stays when the queue is empty.
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ADD_FAILURE() << "TLS server identity: " << text;
  SSL_CTX_free(ctx);
  return nullptr;
}

}  // namespace

// What the server and its connections share.
struct TlsServer::Impl {
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // written once to end the accept loop
  Handler handler;
  std::atomic<int> accepted = 0;

  // Guards the stop flag and the three lists below. The destructor takes a connection's fdMu while
  // holding this one, so code holding fdMu must not lock this.
  mutable std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;
  std::vector<std::string> requests;
  // Entries stay until the server's destructor, even after their handlers return. Each holds a
  // shared pointer back to this object, a cycle that the destructor breaks by clearing the list.
  std::vector<std::shared_ptr<TlsConnection::Impl>> connections;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void acceptLoop(const std::shared_ptr<Impl>& self);
  void record(std::string request) {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(std::move(request));
  }
};

struct TlsConnection::Impl {
  Impl(std::shared_ptr<TlsServer::Impl> owner, int socket) : server(std::move(owner)), fd(socket) {}
  ~Impl() {
    // SSL_set_fd leaves the descriptor with its caller, so freeing the session does not close it
    // and closeSocket must.
    SSL_free(ssl);
    closeSocket();
  }

  bool handshake() {
    // The handshake is tried once and its outcome kept: every later read or write gets the same
    // answer without a second SSL_accept.
    if (handshook || failed) return handshook;
    ssl = SSL_new(server->ctx);
    failed = ssl == nullptr || SSL_set_fd(ssl, socket()) != 1 || SSL_accept(ssl) != 1;
    handshook = !failed;
    return handshook;
  }

  // Reads what arrives next into `buffer`; false at the end of the stream.
  bool readMore() {
    if (!handshake()) return false;
    char chunk[16384];
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::string readHead() {
    std::size_t end;
    // One read may bring part of a head or more than one, so the search runs over everything
    // buffered. For "GET / HTTP/1.1" and its blank line, end is 14 and the head is 18 bytes;
    // whatever follows stays for the next read. A stream that ends mid-head gives an empty string.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore()) return "";
    }
    std::string head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    return head;
  }

  int socket() const {
    std::lock_guard<std::mutex> lock(fdMu);
    return fd;
  }
  void closeSocket() {
    std::lock_guard<std::mutex> lock(fdMu);
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // From the stopping thread: wakes a blocked read or write at once.
  void interrupt() {
    std::lock_guard<std::mutex> lock(fdMu);
    // Shutting down rather than closing keeps the descriptor number taken, so the handler's thread
    // cannot end up using a number the system has given to something else.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }

  std::shared_ptr<TlsServer::Impl> server;
  SSL* ssl = nullptr;  // used by the handler's thread alone
  bool handshook = false;
  bool failed = false;
  bool closed = false;
  std::string buffer;

  mutable std::mutex fdMu;  // the descriptor is closed here while the server may interrupt it
  int fd;
};

bool TlsConnection::Handshake() { return impl_->handshake(); }

std::string TlsConnection::ReadHead() {
  std::string head = impl_->readHead();
  if (!head.empty()) impl_->server->record(head);
  return head;
}

std::string TlsConnection::ReadRequest() {
  std::string request = impl_->readHead();
  if (request.empty()) return request;
  // Text with no leading number parses as 0, which means no body is read.
  const std::size_t length =
      std::strtoull(HeadHeader(request, "Content-Length").c_str(), nullptr, 10);
  while (impl_->buffer.size() < length && impl_->readMore()) {
  }
  // With a length of 10 and 14 bytes buffered, 10 are taken and 4 stay for the next request. If
  // the stream ends early, the shorter body is still recorded and returned.
  const std::size_t take = std::min(length, impl_->buffer.size());
  request += impl_->buffer.substr(0, take);
  impl_->buffer.erase(0, take);
  impl_->server->record(request);
  return request;
}

bool TlsConnection::Write(std::string_view data) {
  if (!impl_->handshake()) return false;
  while (!data.empty()) {
    // SSL_write takes its length as an int, so each call is capped at 1048576 bytes: 2500000 bytes
    // go out as two full pieces and one of 402848. Empty data writes nothing but still completes
    // the handshake.
    int n = SSL_write(impl_->ssl, data.data(),
                      static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TlsConnection::Close() {
  if (impl_->closed) return;
  impl_->closed = true;
  // The closing alert needs an established session. A single call sends it without waiting for the
  // peer's own.
  if (impl_->handshook) SSL_shutdown(impl_->ssl);
  impl_->closeSocket();
}

void TlsConnection::Cut() {
  // Marking the connection closed keeps the Close that follows the handler from attempting a
  // closing alert.
  impl_->closed = true;
  impl_->closeSocket();
}

void TlsConnection::Reset() {
  if (impl_->closed) return;
  impl_->closed = true;
  // A zero linger time makes close send a reset instead of an orderly end.
  linger hard{1, 0};
  int fd = impl_->socket();
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  impl_->closeSocket();
}

bool TlsConnection::WaitForStop(std::chrono::milliseconds limit) const {
  TlsServer::Impl& s = *impl_->server;
  std::unique_lock<std::mutex> lock(s.mu);
  // The predicate is checked before sleeping, so a stop that came earlier returns true at once.
  return s.stopped.wait_for(lock, limit, [&] { return s.stopping; });
}

void TlsServer::Impl::acceptLoop(const std::shared_ptr<Impl>& self) {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // An interrupted poll leaves both revents at 0, so it falls through to the next round.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The byte in the pipe is not read, so the wake end stays readable once written.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    setCloseOnExec(fd);
    // As servers on the web do: otherwise a reply written after the session
    // tickets waits for the client's delayed acknowledgement, some 40 ms.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Counted before any handshake, so a client that goes on to refuse the certificate is
    // included.
    ++accepted;
    auto conn = std::make_shared<TlsConnection::Impl>(self, fd);
    std::lock_guard<std::mutex> lock(mu);
    // Checked under the lock that the destructor holds while it sets the flag and interrupts the
    // list: a connection is either listed in time to be interrupted or dropped here, its socket
    // closed with its last reference.
    if (stopping) return;
    connections.push_back(conn);
    threads.emplace_back([this, conn] {
      TlsConnection c(conn);
      HandOff();
      handler(c);
      HandOff();
      c.Close();
    });
  }
}

TlsServer::TlsServer(const ServerIdentity& identity, Handler handler)
    : impl_(std::make_shared<Impl>()) {
  // A client that hangs up must not end this process on the next write.
  signal(SIGPIPE, SIG_IGN);
  impl_->handler = std::move(handler);
  impl_->ctx = newContext(identity);
  // The port stays 0, which asks the system for a free one; getsockname then overwrites addr with
  // the port chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  impl_->listener = socket(AF_INET, SOCK_STREAM, 0);
  if (impl_->ctx == nullptr || impl_->listener < 0 || pipe(impl_->wake) != 0 ||
      bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl_->listener, 64) != 0 ||
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "TLS server: cannot listen: " << platform::posix::ErrorText(errno);
    return;
  }
  setCloseOnExec(impl_->listener);
  setCloseOnExec(impl_->wake[0]);
  setCloseOnExec(impl_->wake[1]);
  impl_->port = ntohs(addr.sin_port);
  // The thread's own reference keeps the shared state alive while the loop runs.
  impl_->acceptor = std::thread([self = impl_] { self->acceptLoop(self); });
}

TlsServer::~TlsServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    for (const auto& c : impl_->connections) c->interrupt();
  }
  impl_->stopped.notify_all();
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], "x", 1);
  // The acceptor adds to the thread list, so it must be gone before that list is taken. It is not
  // joinable when the constructor gave up early.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Handlers lock mu to record requests and in WaitForStop, so joining them with it held could
    // deadlock; the threads are moved out and joined after it is released.
    threads.swap(impl_->threads);
    impl_->connections.clear();
  }
  for (std::thread& t : threads) t.join();
  for (int fd : {impl_->listener, impl_->wake[0], impl_->wake[1]}) {
    if (fd >= 0) close(fd);
  }
  SSL_CTX_free(impl_->ctx);
}

int TlsServer::Port() const { return impl_->port; }

std::string TlsServer::Url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(impl_->port) + std::string(path);
}

int TlsServer::Accepted() const { return impl_->accepted; }

std::vector<std::string> TlsServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

}  // namespace testsupport
