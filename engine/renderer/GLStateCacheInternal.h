#pragma once

namespace ge {
namespace GL {

/// Forgets the bindings only: the attribute mask (0), the current program, the 16 bound
/// textures, the blend pair (all "none") and the vertex-array object (0). For a new
/// context, where none of them holds; the matrix stacks are left alone.
void invalidateBindings();

}  // namespace GL
}  // namespace ge
