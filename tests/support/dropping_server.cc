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

void DroppingServer::serve(RawConnection& c) {
  for (int n = 0;; ++n) {
    std::string request = c.ReadRequest();
    if (request.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      bodies_.push_back(request.substr(request.find("\r\n\r\n") + 4));
    }
    if (n == 1) return (c.*end_)();
    if (!c.Write(answer_(request))) return;
  }
}

}  // namespace testsupport
