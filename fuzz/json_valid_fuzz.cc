// Fuzzes the JSON validity test against a plain reading of the grammar, the parser against both,
// and the reading of a text's first value against where that reading ends it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fuzz/json_reference.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = json::Valid(text);
  if (valid != fuzz::ReferenceJSON(text, json::kMaxDepth).Valid()) std::abort();
  if (valid != json::Check(text).has_value()) std::abort();
  // Whatever is valid parses, and nothing else does.
  if (valid != json::Parse(text).has_value()) std::abort();

  // The first value is the one the text begins with, whatever follows it.
  auto first = json::ParseFirst(text);
  std::optional<std::size_t> end = fuzz::ReferenceJSON(text, json::kMaxDepth).FirstEnd();
  if (first.has_value() != end.has_value()) std::abort();
  if (first.has_value()) {
    auto alone = json::Parse(text.substr(0, *end));
    if (!alone.has_value() || *alone != *first) std::abort();
  }
  return 0;
}
