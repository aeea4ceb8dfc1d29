// JSON validity test and parsing into Boost.JSON values, on the shared grammar walker.
#include "json/json.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <boost/json/value_stack.hpp>

#include "json/grammar.h"
#include "json/tokens.h"

namespace json {
namespace {

// Builds a value from a walk. The value stack assembles containers from
// their finished members, so building needs no recursion either.
class TreeBuilder {
 public:
  // The stack must be reset before the first push, and nothing resets it again, so one builder
  // serves one walk.
  TreeBuilder() { stack_.reset(); }

  // Only a zero count is kept here. The value stack hears of the container in Close, once its
  // members have been pushed.
  void Open(bool, const char*) { counts_.push_back(0); }
  // The container's own count is popped before added() runs, so the finished container counts as
  // one member of its parent. In [1,[2,3]] the inner close pushes an array of 2 and raises the
  // outer count from 1 to 2.
  void Close(bool object, const char*) {
    std::size_t n = counts_.back();
    counts_.pop_back();
    if (object) {
      stack_.push_object(n);
    } else {
      stack_.push_array(n);
    }
    added();
  }
  // Does not call added(): a name and its value count once, through the value, because push_object
  // takes the number of pairs.
  void Key(std::string_view inner, bool escaped) { stack_.push_key(text(inner, escaped)); }
  void String(std::string_view inner, bool escaped) {
    stack_.push_string(text(inner, escaped));
    added();
  }
  void Number(std::string_view text, bool integer) {
    pushNumber(text, integer);
    added();
  }
  void Literal(char first) {
    if (first == 'n') {
      stack_.push_null();
    } else {
      stack_.push_bool(first == 't');
    }
    added();
  }

  boost::json::value Release() { return stack_.release(); }

 private:
  void added() {
    if (!counts_.empty()) ++counts_.back();
  }

  // With escapes the result points into scratch_, which the next escaped token overwrites, so it
  // must be pushed at once.
  boost::json::string_view text(std::string_view inner, bool escaped) {
    if (escaped) {
      scratch_.clear();
      AppendUnescaped(scratch_, inner);
      inner = scratch_;
    }
    return {inner.data(), inner.size()};
  }

  // Integers that fit 64 bits stay integers; every other number becomes
  // the nearest double.
  void pushNumber(std::string_view t, bool integer) {
    const char* end = t.data() + t.size();
    std::int64_t i = 0;
    // Out of range, from_chars reports an error and the next form is tried: 9223372036854775808 is
    // one too large for int64 and becomes a uint64, while -9223372036854775809 goes on to the
    // double.
    if (integer && std::from_chars(t.data(), end, i).ec == std::errc()) {
      stack_.push_int64(i);
      return;
    }
    std::uint64_t u = 0;
    if (integer && t.front() != '-' && std::from_chars(t.data(), end, u).ec == std::errc()) {
      stack_.push_uint64(u);
      return;
    }
    stack_.push_double(NumberValue(t));
  }

  boost::json::value_stack stack_;
  std::vector<std::size_t> counts_;  // members so far of each open container
  std::string scratch_;
};

// The reader's errors keep the wording they have always had.
base::Error walkError(const grammar::Failure& f) {
  switch (f.fault) {
    case grammar::Fault::kEnd: return base::NewError("invalid JSON: incomplete JSON");
    case grammar::Fault::kHexDigit: return base::NewError("invalid JSON: expected hex digit");
    case grammar::Fault::kTooDeep: return base::NewError("invalid JSON: too deep");
    default: return base::NewError("invalid JSON: syntax error");
  }
}

// Nothing but white space may follow the value.
base::Result<void> afterValue(const char* rest, std::string_view text) {
  if (rest == text.data() + text.size()) return base::Ok();
  return base::NewError("invalid JSON: extra data");
}

// Shared by Parse and ParseFirst; `wholeText` only decides whether bytes after the value are an
// error.
base::Result<boost::json::value> parse(std::string_view text, bool wholeText) {
  const char* end = text.data() + text.size();
  TreeBuilder builder;
  grammar::Failure failure;
  const char* after = grammar::Walk(text.data(), end, builder, failure);
  if (after == nullptr) return walkError(failure);
  if (wholeText) {
    base::Result<void> rest = afterValue(grammar::SkipSpace(after, end), text);
    if (!rest.has_value()) return rest.error();
  }
  // Reached only after a complete walk, so the stack holds exactly one finished value, as
  // release() requires.
  return builder.Release();
}

}  // namespace

base::Result<void> Check(std::string_view text) {
  const char* end = text.data() + text.size();
  grammar::NullHandler h;
  grammar::Failure failure;
  const char* after = grammar::Walk(text.data(), end, h, failure);
  if (after == nullptr) return walkError(failure);
  return afterValue(grammar::SkipSpace(after, end), text);
}

// Runs without a handler or a reason for failure; a null from SkipValue must be ruled out before
// SkipSpace gets the pointer.
bool Valid(std::string_view text) {
  const char* end = text.data() + text.size();
  const char* after = grammar::SkipValue(text.data(), end);
  return after != nullptr && grammar::SkipSpace(after, end) == end;
}

base::Result<boost::json::value> Parse(std::string_view text) { return parse(text, true); }

base::Result<boost::json::value> ParseFirst(std::string_view text) { return parse(text, false); }

}  // namespace json
