#pragma once
#include "engine/renderer/RenderState.h"

namespace ge {

class GLProgramState;
class Mat4;
class MaterialTarget;
class Technique;
class VertexAttribBinding;

/// One draw of a technique: a program state with its uniforms and textures, the mesh's
/// vertex attribute binding and a render state over the technique's. Main thread only.
class Pass : public RenderState {
 public:
  /// Autoreleased; parent is the technique (weak).
  static Pass* create(Technique* parent);
  static Pass* createWithGLProgramState(Technique* parent, GLProgramState* programState);

  GLProgramState* getGLProgramState() const { return glProgramState_; }
  void setGLProgramState(GLProgramState* glProgramState);
  void setVertexAttribBinding(VertexAttribBinding* binding);
  VertexAttribBinding* getVertexAttributeBinding() const { return vertexAttribBinding_; }
  /// The node of the technique's material.
  MaterialTarget* getTarget() const;

  /// Attribute binding (when asked), program with built-ins and uniforms, render state.
  /// The program state is the pass's own, else its target's.
  /// @return false, with nothing bound, when neither exists: the pass has nothing to draw
  ///         with.
  bool bind(const Mat4& modelView, bool bindAttributes = true);
  void unbind();

  /// Copy of the render state, a clone of the program state, the same binding.
  Pass* clone() const;

 protected:
  Pass();
  ~Pass() override;

  GLProgramState* glProgramState_ = nullptr;
  VertexAttribBinding* vertexAttribBinding_ = nullptr;
};

}  // namespace ge
