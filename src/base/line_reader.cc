// The bounded line reader.
#include "base/line_reader.h"

#include <algorithm>
#include <cstring>

namespace base {
namespace {

// Cuts a byte stream into lines inside one buffer, reading more only when the buffered bytes hold
// no complete line. Next returns views into that buffer, and the following call may move or
// reallocate the bytes under them. The offsets keep start_ + scanned_ <= end_ <= buf_.size()
// throughout.
std::string_view dropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// An empty buffer could not double, and a read into it would look like the
// end of the input: it starts at one byte at least.
LineReader::LineReader(Reader& in, std::size_t initialSize, std::size_t maxSize)
    : in_(in), maxSize_(maxSize), buf_(std::max<std::size_t>(1, std::min(initialSize, maxSize))) {}

Result<std::optional<std::string_view>> LineReader::Next() {
  for (;;) {
    const char* base = buf_.data() + start_;
    std::size_t avail = end_ - start_;
    if (const void* nl = std::memchr(base + scanned_, '\n', avail - scanned_)) {
      std::size_t len = static_cast<const char*>(nl) - base;
      start_ += len + 1;
      scanned_ = 0;
      return std::optional<std::string_view>(dropCR(std::string_view(base, len)));
    }
    scanned_ = avail;
    if (eof_) {
      if (avail == 0) return std::optional<std::string_view>();
      start_ = end_;
      scanned_ = 0;
      return std::optional<std::string_view>(dropCR(std::string_view(base, avail)));
    }
    // A full buffer must gain room before the read, even if the input has in fact ended: a read of
    // zero bytes returns 0 and would pass for the end.
    if (end_ == buf_.size()) {
      Result<void> room = makeRoom();
      if (!room.has_value()) return room.error();
    }
    Result<std::size_t> n = in_.Read(buf_.data() + end_, buf_.size() - end_);
    if (!n.has_value()) return n.error();
    if (*n == 0) eof_ = true;
    end_ += *n;
  }
}

Result<void> LineReader::makeRoom() {
  // Sliding the unread bytes down leaves scanned_ right, since it counts from start_.
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    return Ok();
  }
  if (buf_.size() >= maxSize_) return NewError("line too long");
  buf_.resize(std::min(buf_.size() * 2, maxSize_));
  return Ok();
}

}  // namespace base
