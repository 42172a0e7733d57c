#pragma once
// JSON texts nested deeper than any reader takes, for the tests of every reader of
// outside text.
#include <cstddef>
#include <string>
#include <vector>

namespace zxtest {

/// depth arrays, each the only element of the one outside it: [[[]]] for 3.
inline std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

/// depth objects, each the only member "a" of the one outside it: {"a":{"a":{}}} for 3.
inline std::string nestedObjects(std::size_t depth) {
  std::string text;
  text.reserve(depth * 6);
  for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  text.append(depth - 1, '}');
  return text;
}

struct DeepJson {
  const char* name;
  std::string text;
};

/// 100,000 nested arrays and 100,000 nested objects.
inline std::vector<DeepJson> tooDeepJson() {
  return {{"100000 arrays", nestedArrays(100000)}, {"100000 objects", nestedObjects(100000)}};
}

}  // namespace zxtest
