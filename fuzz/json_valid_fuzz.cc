// Fuzzes the JSON validity test against a plain reading of the grammar, and the parser against
// both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  return 0;
}
