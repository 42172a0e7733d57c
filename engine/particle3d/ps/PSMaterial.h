#pragma once
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Vec4.h"
#include "engine/particle3d/ps/PSScriptTranslator.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

/// A named material of a ".material" script: blending, depth and texture settings for
/// particle renderers (lighting colours complete the model).
class PSMaterial : public Ref {
 public:
  static PSMaterial* create();

  std::string fileName;
  std::string name;
  bool lightingEnabled = true;
  Vec4 ambient{1.0f, 1.0f, 1.0f, 1.0f};
  Vec4 diffuse{1.0f, 1.0f, 1.0f, 1.0f};
  Vec4 specular{0.0f, 0.0f, 0.0f, 0.0f};
  Vec4 emissive{0.0f, 0.0f, 0.0f, 0.0f};
  float shininess = 0.0f;
  BlendFunc blendFunc = {1u, 0u};
  bool depthTest = true;
  bool depthWrite = true;
  std::string textureFile;
  unsigned int wrapMode = 0x812F;
};

/// Materials by name, for the program's life; the first definition of a name wins. One
/// instance; main thread only.
class PSMaterialCache {
 public:
  static PSMaterialCache* Instance();
  ~PSMaterialCache();

  PSMaterial* getMaterial(const std::string& name) const;
  void addMaterial(PSMaterial* material);
  /// Compiles the file (once per path) and translates it at its first compile.
  bool loadMaterials(const std::string& file);
  /// Loads every regular ".material" file (any case) of the folder and all its subfolders,
  /// in the order the system's file-tree walk reports them; links are followed.
  void loadMaterialsFromSearchPaths(const std::string& folder);
  void loadMaterialFile(const std::string& file);
  size_t size() const { return materials_.size(); }

 private:
  std::vector<PSMaterial*> materials_;
};

/// Top-level node of a material script: one material, registered in the cache.
class PSMaterialTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;
  void setMaterialCache(PSMaterialCache* cache) { cache_ = cache; }
  PSMaterialCache* getMaterialCache() const { return cache_; }

 private:
  PSMaterial* material_ = nullptr;
  PSMaterialCache* cache_ = nullptr;
};

class PSMaterialTechniqueTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;
};

class PSMaterialPassTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;
};

class PSMaterialTextureUnitTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;
};

}  // namespace ge
