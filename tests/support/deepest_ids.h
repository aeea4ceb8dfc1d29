// Request lines nested as deeply as a line may hold, for tests that answer them on a small stack.
#pragma once

#include <string>
#include <vector>

#include "json/deepest_nesting_test.h"

namespace testsupport {

// A request line and its id as written back.
struct DeepLine {
  std::string text, id;
};

// Requests whose id, or whose params, is nested one level under the deepest the reader takes (the
// request object itself is the outermost level): arrays, objects whose members the writer sorts,
// and such objects as params.
inline std::vector<DeepLine> DeepestIdLines() {
  std::vector<std::pair<std::string, std::string>> nested =
      json::DeepestNesting("0", "1", json::kMaxDepth - 1);
  const std::string& objects = nested[1].first;
  std::vector<DeepLine> lines;
  for (const auto& [text, written] : nested) {
    lines.push_back({R"({"jsonrpc":"2.0","id":)" + text + R"(,"method":"x"})", written});
  }
  lines.push_back({R"({"jsonrpc":"2.0","id":3,"method":"x","params":)" + objects + "}", "3"});
  return lines;
}

}  // namespace testsupport
