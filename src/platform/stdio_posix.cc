// Standard streams on POSIX file descriptors.
#include "platform/stdio.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "platform/error_text_posix.h"

namespace platform {
namespace {

#ifdef F_SETPIPE_SZ
constexpr int kPipeBytes = 256 * 1024;

// Asks for a pipe of kPipeBytes where `fd` is a smaller one: a large message
// then crosses in four times fewer waits and wake-ups than through the usual
// 64 KiB. A refusal is no failure: pipe pages count against the user's
// limit, which many bridges at once may reach.
void widenPipe(int fd) {
  int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}
#else
void widenPipe(int) {}
#endif

base::Error errnoError(const char* op, int err) {
  return base::NewError(std::string(op) + ": " + posix::ErrorText(err));
}

// A descriptor that the parent left non-blocking answers "would block"
// instead of waiting; that is a wait, never a failure. Returns false when
// `err` is a real failure.
bool waitedFor(int fd, short events, int err) {
  if (err == EINTR) return true;
  if (err != EAGAIN && err != EWOULDBLOCK) return false;
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

class FdReader : public base::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<std::size_t>(k);
      if (!waitedFor(fd_, POLLIN, errno)) return errnoError("read", errno);
    }
  }

 private:
  int fd_;
};

class FdWriter : public base::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}

  base::Result<void> Write(std::string_view data) override {
    iovec one[1] = {{const_cast<char*>(data.data()), data.size()}};
    return writeAll(one, 1);
  }

  base::Result<void> WriteLine(std::string_view line) override {
    static char lf = '\n';
    iovec two[2] = {{const_cast<char*>(line.data()), line.size()}, {&lf, 1}};
    return writeAll(two, 2);
  }

 private:
  // One writev where the descriptor takes it all; continues after a short write.
  base::Result<void> writeAll(iovec* iov, int count) {
    while (count > 0) {
      ssize_t k = ::writev(fd_, iov, count);
      if (k < 0) {
        if (waitedFor(fd_, POLLOUT, errno)) continue;
        return errnoError("write", errno);
      }
      std::size_t done = static_cast<std::size_t>(k);
      while (count > 0 && done >= iov->iov_len) {
        done -= iov->iov_len;
        ++iov, --count;
      }
      if (count > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + done;
        iov->iov_len -= done;
      }
    }
    return base::Ok();
  }

  int fd_;
};

}  // namespace

void PrepareStdio() {
  // A closed reader of our output must give a write error, not end the
  // process without a word.
  ::signal(SIGPIPE, SIG_IGN);
  // A standard descriptor left closed by the parent would be taken by the
  // next file or socket we open, and replies would be written into it. Hold
  // each closed one with the null device, opened the wrong way round, so
  // that using it still fails as a closed stream does.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
  widenPipe(STDIN_FILENO);
  widenPipe(STDOUT_FILENO);
}

base::Reader& Stdin() {
  static FdReader r(STDIN_FILENO);
  return r;
}

base::Writer& Stdout() {
  static FdWriter w(STDOUT_FILENO);
  return w;
}

base::Writer& Stderr() {
  static FdWriter w(STDERR_FILENO);
  return w;
}

}  // namespace platform
