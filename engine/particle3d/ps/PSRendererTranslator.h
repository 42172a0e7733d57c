#pragma once
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

class PSRender;

/// Translates a "renderer" object of a technique: makes the kind its name word names
/// ("Billboard", "Entity", "Box", "Sphere", "Beam", "RibbonTrail") with the texture of the
/// technique's material from the "textures" folder beside the script's folder, reads the
/// kind's properties, applies the material's depth and blend settings and installs the
/// renderer. Bad properties are skipped; an unknown kind leaves the technique as it was.
class PSRendererTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;

  /// The texture folder of a script path: "textures/" beside the script's folder, or
  /// "textures/" alone when the path has fewer than two "/".
  static std::string textureFolderFor(const std::string& scriptFile);
  /// "ball.obj" names "ball.g3b"; a name without "." names "g3b".
  static std::string modelFileFor(const std::string& meshName);

 private:
  PSRender* render_ = nullptr;
};

}  // namespace ge
