#pragma once
#include <string>

#include "engine/base/Vector.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Technique.h"

namespace ge {

class GLProgramState;
class MaterialTarget;
class Properties;

/// How a 3D mesh is drawn: techniques of passes, one technique current; made from a
/// program state or from a material file. Main thread only.
class Material : public RenderState {
 public:
  /// Autoreleased; null when the path cannot be resolved or yields no material namespace.
  static Material* createWithFilename(const std::string& path);
  /// Null for a null namespace.
  static Material* createWithProperties(Properties* materialProperties);
  static Material* createWithGLStateProgram(GLProgramState* programState);

  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  Technique* getTechnique() const { return currentTechnique_; }
  const Vector<Technique*>& getTechniques() const { return techniques_; }
  Technique* getTechniqueByName(const std::string& name) const;
  Technique* getTechniqueByIndex(ssize_t index) const;
  ssize_t getTechniqueCount() const { return techniques_.size(); }
  void addTechnique(Technique* technique);
  /// No change when no technique has the name.
  void setTechnique(const std::string& techniqueName);
  /// The node the material draws for (weak): passes without a program state of their own
  /// draw with the target's.
  void setTarget(MaterialTarget* target) { target_ = target; }
  MaterialTarget* getTarget() const { return target_; }

  Material* clone() const;

 protected:
  Material();
  ~Material() override;

 private:
  bool parseProperties(Properties* properties);
  bool parseTechnique(Properties* properties);
  bool parsePass(Technique* technique, Properties* properties);
  bool parseShader(Pass* pass, Properties* properties);
  bool parseSampler(GLProgramState* state, Properties* properties);
  bool parseUniform(GLProgramState* state, Properties* properties, const char* uniformName);
  void parseRenderState(RenderState* target, Properties* properties);

  std::string name_;
  Vector<Technique*> techniques_;
  Technique* currentTechnique_ = nullptr;  // one of techniques_
  MaterialTarget* target_ = nullptr;       // weak
};

}  // namespace ge
