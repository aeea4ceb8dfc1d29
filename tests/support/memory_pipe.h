// An in-memory pipe: a base::Reader whose reads block until the test writes or closes it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

#include "base/io.h"

namespace testsupport {

// Reads block until data is written, the pipe is closed (then 0, the end)
// or failed (then an error with the given text). Safe between threads.
class MemoryPipe : public base::Reader {
 public:
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !data_.empty() || closed_; });
    ++reads_;
    if (data_.empty()) {
      if (!failure_.empty()) return base::NewError(failure_);
      return std::size_t{0};
    }
    std::size_t k = std::min(n, data_.size());
    std::copy_n(data_.begin(), k, buf);
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(k));
    return k;
  }

  void Write(std::string_view data) {
    std::lock_guard<std::mutex> lock(mu_);
    data_.insert(data_.end(), data.begin(), data.end());
    cv_.notify_all();
  }
  // Ends the stream once the data written so far has been read.
  void Close() { Fail({}); }
  // Like Close, but the read after the data fails with `message`.
  void Fail(std::string message) {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    failure_ = std::move(message);
    cv_.notify_all();
  }
  // Reads served so far.
  int Reads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<char> data_;
  bool closed_ = false;
  std::string failure_;
  int reads_ = 0;
};

}  // namespace testsupport
