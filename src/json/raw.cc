// Raw JSON values: checking, member walks, and the compact writer that needs no tree.
#include "json/raw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "json/decode.h"
#include "json/grammar.h"
#include "json/json.h"
#include "json/tokens.h"
#include "json/writer.h"

namespace json {
namespace {

// The text of one string token, escapes decoded; `scratch` holds it when
// the token has escapes.
std::string_view stringText(const char*& p, const char* end, std::string& scratch) {
  std::string_view inner;
  bool escaped = false;
  grammar::Failure f;
  p = grammar::ScanString(p, end, inner, escaped, f);
  if (!escaped) return inner;
  scratch.clear();
  AppendUnescaped(scratch, inner);
  return scratch;
}

// Counts the objects and arrays of a text.
struct ContainerCount : grammar::NullHandler {
  std::size_t n = 0;
  void Open(bool, const char*) { ++n; }
};

// Where each object and array of a text ends, found in one walk, so that
// the writer can step over a member's value without walking it again.
// Offsets take 32 bits: RawValue holds no text of 4 GiB or more.
class ContainerEnds {
 public:
  explicit ContainerEnds(std::string_view text) : base_(text.data()) {
    const char* end = text.data() + text.size();
    grammar::Failure f;
    ContainerCount count;
    grammar::Walk(text.data(), end, count, f);
    starts_.reserve(count.n);
    ends_.reserve(count.n);
    grammar::Walk(text.data(), end, *this, f);
  }

  // The offset just past the container that opens at `offset`.
  std::size_t EndOf(std::size_t offset) const {
    auto at = std::lower_bound(starts_.begin(), starts_.end(), offset);
    return ends_[static_cast<std::size_t>(at - starts_.begin())];
  }

  void Open(bool, const char* at) {
    open_.push_back(starts_.size());
    starts_.push_back(static_cast<std::uint32_t>(at - base_));
    ends_.push_back(0);
  }
  void Close(bool, const char* after) {
    ends_[open_.back()] = static_cast<std::uint32_t>(after - base_);
    open_.pop_back();
  }
  void Key(std::string_view, bool) {}
  void String(std::string_view, bool) {}
  void Number(std::string_view, bool) {}
  void Literal(char) {}

 private:
  const char* base_;
  std::vector<std::uint32_t> starts_;  // in document order, so sorted
  std::vector<std::uint32_t> ends_;
  std::vector<std::size_t> open_;
};

// Writes a checked value compactly with an explicit stack of the objects
// and arrays being written instead of recursion.
class CompactWriter {
 public:
  CompactWriter(std::string& out, std::string_view text) : out_(out), text_(text), ends_(text) {}

  void Write() {
    begin(skipSpace(0));
    while (!frames_.empty()) step();
  }

 private:
  struct Member {
    std::string name;
    std::size_t value;  // offset of the member's value
  };
  // An object's members sorted and ready, or an array's reading position.
  struct Frame {
    bool object;
    std::vector<Member> members;
    std::size_t next = 0;  // members written; for an array, the offset of what follows
  };

  const char* at(std::size_t offset) const { return text_.data() + offset; }
  const char* end() const { return text_.data() + text_.size(); }
  std::size_t offsetOf(const char* p) const { return static_cast<std::size_t>(p - text_.data()); }
  std::size_t skipSpace(std::size_t offset) const {
    return offsetOf(grammar::SkipSpace(at(offset), end()));
  }

  // The offset just past the value at `offset`.
  std::size_t valueEnd(std::size_t offset) const {
    char c = text_[offset];
    if (c == '{' || c == '[') return ends_.EndOf(offset);
    return offsetOf(grammar::SkipValue(at(offset), end()));
  }

  // Writes the scalar at `offset`, or the opening of the object or array
  // there, whose members the following steps write.
  void begin(std::size_t offset) {
    char c = text_[offset];
    if (c == '[') {
      out_ += '[';
      frames_.push_back({false, {}, offset + 1});
    } else if (c == '{') {
      out_ += '{';
      frames_.push_back({true, members(offset), 0});
    } else {
      writeScalar(offset);
    }
  }

  void writeScalar(std::size_t offset) {
    const char* p = at(offset);
    if (*p == '"') {
      AppendString(out_, stringText(p, end(), scratch_));
    } else if (*p == 't' || *p == 'f' || *p == 'n') {
      out_ += *p == 't' ? "true" : *p == 'f' ? "false" : "null";
    } else {
      double d = NumberValue(std::string_view(p, offsetOf(grammar::SkipValue(p, end())) - offset));
      if (std::isfinite(d)) {
        AppendNumber(out_, d);
      } else {
        out_ += "null";
      }
    }
  }

  // The members of the object at `offset` in the order they are written.
  std::vector<Member> members(std::size_t offset) {
    std::vector<Member> list;
    std::size_t pos = skipSpace(offset + 1);
    while (text_[pos] == '"') {
      const char* p = at(pos);
      std::string name(stringText(p, end(), scratch_));
      std::size_t value = skipSpace(skipSpace(offsetOf(p)) + 1);  // past the colon
      list.push_back({std::move(name), value});
      pos = skipSpace(valueEnd(value));
      if (text_[pos] == ',') pos = skipSpace(pos + 1);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Member& a, const Member& b) { return a.name < b.name; });
    // Of equal names only the last one counts.
    auto last = std::unique(list.rbegin(), list.rend(),
                            [](const Member& a, const Member& b) { return a.name == b.name; });
    list.erase(list.begin(), last.base());
    return list;
  }

  // Writes the next member of the innermost open object or array, or closes it.
  void step() {
    std::size_t top = frames_.size() - 1;
    if (frames_[top].object) {
      Frame& f = frames_[top];
      if (f.next == f.members.size()) {
        out_ += '}';
        frames_.pop_back();
        return;
      }
      if (f.next != 0) out_ += ',';
      const Member& m = f.members[f.next++];
      AppendString(out_, m.name);
      out_ += ':';
      begin(m.value);  // may add a frame
      return;
    }
    std::size_t pos = skipSpace(frames_[top].next);
    if (text_[pos] == ']') {
      out_ += ']';
      frames_.pop_back();
      return;
    }
    if (text_[pos] == ',') {
      out_ += ',';
      pos = skipSpace(pos + 1);
    }
    frames_[top].next = valueEnd(pos);
    begin(pos);
  }

  std::string& out_;
  std::string_view text_;
  ContainerEnds ends_;
  std::vector<Frame> frames_;
  std::string scratch_;
};

}  // namespace

base::Result<RawValue> RawValue::From(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return base::NewError("JSON value of 4 GiB or more");
  }
  base::Result<void> checked = Check(text);
  if (!checked.has_value()) return checked.error();
  const char* begin = grammar::SkipSpace(text.data(), text.data() + text.size());
  const char* end = grammar::SkipValue(begin, text.data() + text.size());
  return RawValue(std::string(begin, static_cast<std::size_t>(end - begin)));
}

void AppendValue(std::string& out, const RawValue& v) { CompactWriter(out, v.Text()).Write(); }

const char* KindOf(std::string_view text) {
  const char* p = grammar::SkipSpace(text.data(), text.data() + text.size());
  switch (p == text.data() + text.size() ? '\0' : *p) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

base::Result<void> ForEachMember(
    std::string_view text,
    const std::function<void(std::string_view name, std::string_view value)>& visit) {
  base::Result<void> checked = Check(text);
  if (!checked.has_value()) return checked.error();
  const char* end = text.data() + text.size();
  const char* p = grammar::SkipSpace(text.data(), end);
  if (*p == 'n') return base::Ok();
  if (*p != '{') return KindError(KindOf(text), "record");
  std::string scratch;
  p = grammar::SkipSpace(p + 1, end);
  while (*p == '"') {
    std::string name(stringText(p, end, scratch));
    const char* value = grammar::SkipSpace(grammar::SkipSpace(p, end) + 1, end);
    p = grammar::SkipValue(value, end);
    visit(name, std::string_view(value, static_cast<std::size_t>(p - value)));
    p = grammar::SkipSpace(p, end);
    if (*p == ',') p = grammar::SkipSpace(p + 1, end);
  }
  return base::Ok();
}

}  // namespace json
