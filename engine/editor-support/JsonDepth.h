#pragma once

#include <string>

namespace studio {

/// The deepest nesting of arrays and objects that layout and timeline texts may have; a
/// text nested deeper is taken as not JSON. Layouts nest a few levels per node.
constexpr int kMaxJsonLayoutDepth = 512;

/// True when no array or object of the text lies more than maxDepth levels deep (brackets
/// inside strings do not count). Reads the text once, without recursion; it does not
/// check that the text is JSON.
bool jsonDepthWithin(const std::string& text, int maxDepth = kMaxJsonLayoutDepth);

}  // namespace studio
