// A server on 127.0.0.1 that fails while it holds a request.
#include "tests/support/dropping_server.h"

#include <utility>

namespace testsupport {

DroppingServer::DroppingServer(Answer answer, void (RawConnection::*end)())
    : answer_(std::move(answer)), end_(end), raw_([this](RawConnection& c) { serve(c); }) {}

std::vector<std::string> DroppingServer::Bodies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bodies_;
}

bool DroppingServer::read(RawConnection& c, std::string& body) {
  std::string request = c.ReadRequest();
  if (request.empty()) return false;
  body = request.substr(request.find("\r\n\r\n") + 4);
  std::lock_guard<std::mutex> lock(mu_);
  bodies_.push_back(body);
  return true;
}

bool DroppingServer::reply(RawConnection& c, const std::string& body, bool close) {
  std::string headers = "Content-Type: application/json\r\n";
  if (close) headers += "Connection: close\r\n";
  return c.Write(RawResponse(200, answer_(body), headers));
}

void DroppingServer::serve(RawConnection& c) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = !firstTaken_;
    firstTaken_ = true;
  }
  std::string body;
  if (!read(c, body)) return;
  // Later connections end after one exchange: a connection left idle would
  // hold its reader until the client let it go (under Wine, the server's
  // stop does not end a read in progress).
  if (!reply(c, body, !first) || !first) return;
  if (read(c, body)) (c.*end_)();
}

}  // namespace testsupport
