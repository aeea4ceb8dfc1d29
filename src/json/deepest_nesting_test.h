// Texts nested to the deepest level the reader takes, with their compact written forms, for tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace json {

// Pairs of (text, as written): `depth` arrays, and `depth` objects whose
// members "b" (holding `other`) and "a" come out sorted by name.
inline std::vector<std::pair<std::string, std::string>> DeepestNesting(
    const std::string& other, const std::string& leaf, std::size_t depth = kMaxDepth) {
  std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  std::string written;
  for (std::size_t i = 0; i < depth; ++i) {
    objects += "{\"b\":" + other + ",\"a\":";
    written += "{\"a\":";
  }
  objects += leaf;
  objects.append(depth, '}');
  written += leaf;
  for (std::size_t i = 0; i < depth; ++i) written += ",\"b\":" + other + "}";
  return {{arrays, arrays}, {objects, written}};
}

}  // namespace json
