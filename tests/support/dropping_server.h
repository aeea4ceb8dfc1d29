// A server on 127.0.0.1 that fails while it holds a request, for tests that nothing is sent twice.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_server.h"

namespace testsupport {

// On each connection, answers the first request with what `answer` returns
// for it (a whole response, as RawResponse makes), then reads the second
// request whole and ends the connection with `end` (&RawConnection::Close
// or &RawConnection::Reset) without a word: a server that crashed or was
// restarted after it had read the request. Serves from construction.
class DroppingServer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  DroppingServer(Answer answer, void (RawConnection::*end)());

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path = "/") const { return raw_.Url(path); }
  int Accepted() const { return raw_.Accepted(); }
  // The body of every request read so far, answered or not, oldest first.
  std::vector<std::string> Bodies() const;

 private:
  void serve(RawConnection& c);

  const Answer answer_;
  void (RawConnection::*const end_)();
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  // Last, so that it stops, and its handlers end, before the state they use goes.
  RawServer raw_;
};

}  // namespace testsupport
