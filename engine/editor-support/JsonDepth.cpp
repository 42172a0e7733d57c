/*
 * Checks a JSON text's bracket nesting in one pass without parsing it, skipping brackets inside
 * strings. With maxDepth 2, "[[]]" passes and "[[[" fails at its third bracket.
 */
#include "engine/editor-support/JsonDepth.h"

namespace studio {

bool jsonDepthWithin(const std::string& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (c == '\0') break;  // the parsers stop there too
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      // A stray closing bracket leaves the depth at 0, so it cannot buy extra nesting later.
      if (depth > 0) --depth;
    }
  }
  return true;
}

}  // namespace studio
