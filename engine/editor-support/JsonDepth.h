#pragma once

namespace studio {

/// The deepest nesting of arrays and objects that layout and timeline texts may have (the
/// bound of ge::parseJson for them); a text nested deeper is taken as not JSON. Layouts
/// nest two levels per node.
constexpr unsigned kMaxJsonLayoutDepth = 512;

}  // namespace studio
