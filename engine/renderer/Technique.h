#pragma once
#include <string>

#include "engine/base/Vector.h"
#include "engine/renderer/RenderState.h"

namespace ge {

class GLProgramState;
class Material;
class Pass;

/// One way to draw a material: an ordered list of passes (retained). Main thread only.
class Technique : public RenderState {
 public:
  /// Autoreleased; parent is the material (weak).
  static Technique* create(Material* parent);
  /// With one pass made from the program state; null when the pass cannot be made.
  static Technique* createWithGLProgramState(Material* parent, GLProgramState* state);

  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  void addPass(Pass* pass);
  Pass* getPassByIndex(ssize_t index) const;
  ssize_t getPassCount() const { return passes_.size(); }
  const Vector<Pass*>& getPasses() const { return passes_; }

  Technique* clone() const;

 protected:
  Technique();
  ~Technique() override;

  std::string name_;
  Vector<Pass*> passes_;
};

}  // namespace ge
