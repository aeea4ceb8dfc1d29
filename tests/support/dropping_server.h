// A server on 127.0.0.1 that fails while it holds a request, for tests that nothing is sent twice.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_server.h"

namespace testsupport {

// A server that fails while it holds a kept-alive connection's second
// request. On the first connection it answers the first request with 200
// and what `answer` returns for its body (a JSON text), keeps the
// connection, reads the second request whole and ends the connection with
// `end` (&RawConnection::Close or &RawConnection::Reset) without a word, as a
// server that crashed or was restarted would. Every later connection gets
// one request answered in the same way, and is then closed, as the answer
// says. Serves from construction.
class DroppingServer {
 public:
  using Answer = std::function<std::string(const std::string& body)>;

  DroppingServer(Answer answer, void (RawConnection::*end)());

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path = "/") const { return raw_.Url(path); }
  int Accepted() const { return raw_.Accepted(); }
  // The body of every request read so far, answered or not, oldest first.
  std::vector<std::string> Bodies() const;

 private:
  void serve(RawConnection& c);
  // Reads the next request whole and records its body; false when none came.
  bool read(RawConnection& c, std::string& body);
  bool reply(RawConnection& c, const std::string& body, bool close);

  const Answer answer_;
  void (RawConnection::*const end_)();
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  bool firstTaken_ = false;
  // Last, so that it stops, and its handlers end, before the state they use goes.
  RawServer raw_;
};

}  // namespace testsupport
