// JSON values kept as their text, and the members of an object read without building a tree.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace json {

// One JSON value held as its text, exactly as it stood in its document.
// However deeply it nests, copying, writing and destroying it take no
// recursion and no more than a little memory per level.
class RawValue {
 public:
  // Fails with the reader's error unless `text` is exactly one JSON value;
  // white space around the value is dropped. Texts of 4 GiB or more are
  // refused.
  static base::Result<RawValue> From(std::string_view text);

  std::string_view Text() const { return text_; }

 private:
  explicit RawValue(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// Appends `v` compactly, as AppendValue writes a generic value: every number
// as a double, and one beyond the double range as null; strings with the
// escapes of AppendString, a lone surrogate escape read as U+FFFD; object
// members in ascending byte order of their names, the last of a repeated
// name winning.
void AppendValue(std::string& out, const RawValue& v);

// The kind of the JSON value that `text` starts with, as decoding errors
// name it: "object", "array", "string", "number", "bool" or "null".
const char* KindOf(std::string_view text);

// Calls `visit` with the name (escapes decoded) and the value's text of each
// member of the object `text` holds, in document order. A top-level null
// has no members. Fails, before any visit, with the reader's error when
// `text` is not one JSON text, and with "json: cannot decode <kind> into
// record" when it holds neither an object nor null.
base::Result<void> ForEachMember(
    std::string_view text,
    const std::function<void(std::string_view name, std::string_view value)>& visit);

}  // namespace json
