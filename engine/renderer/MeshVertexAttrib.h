#pragma once

namespace ge {

/// One entry of a mesh vertex layout; entries follow one another inside each vertex.
/// The model readers fill it (every component a float) and the vertex attribute
/// bindings read it.
struct MeshVertexAttrib {
  int size = 0;           ///< component count
  unsigned int type = 0;  ///< GL component type
  /// Attribute index (GLProgram::VERTEX_ATTRIB_*); the model readers give -1 for a name
  /// outside the table.
  int vertexAttrib = 0;
  int attribSizeBytes = 0;
};

}  // namespace ge
