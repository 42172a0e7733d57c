#pragma once
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"

namespace ge {

class EventListenerCustom;
class GLProgram;

/// The process-wide registry of shader programs by key. On first use it builds the
/// engine's 28 built-in programs; programs built from shader files are added under keys
/// made from the file names. When the configuration file is loaded ("config_file_loaded")
/// the three lit programs are rebuilt in place with the new light counts. Main thread only.
///
/// A built-in program whose stages do not compile or link is reported (engine log and
/// standard error) and not stored, so getGLProgram answers null for its key.
class GLProgramCache : public Ref {
 public:
  enum {
    kShaderType_PositionTextureColor,
    kShaderType_PositionTextureColor_noMVP,
    kShaderType_PositionTextureColorAlphaTest,
    kShaderType_PositionTextureColorAlphaTestNoMV,
    kShaderType_PositionColor,
    kShaderType_PositionColorTextureAsPointsize,
    kShaderType_PositionColor_noMVP,
    kShaderType_PositionTexture,
    kShaderType_PositionTexture_uColor,
    kShaderType_PositionTextureA8Color,
    kShaderType_Position_uColor,
    kShaderType_PositionLengthTexureColor,
    kShaderType_LabelDistanceFieldNormal,
    kShaderType_LabelDistanceFieldGlow,
    kShaderType_UIGrayScale,
    kShaderType_LabelNormal,
    kShaderType_LabelOutline,
    kShaderType_3DPosition,
    kShaderType_3DPositionTex,
    kShaderType_3DSkinPositionTex,
    kShaderType_3DPositionNormal,
    kShaderType_3DPositionNormalTex,
    kShaderType_3DSkinPositionNormalTex,
    kShaderType_3DParticleTex,
    kShaderType_3DParticleColor,
    kShaderType_3DSkyBox,
    kShaderType_3DTerrain,
    kShaderType_CameraClear,
    kShaderType_MAX,
  };

  /// The keys of the built-in programs, by type.
  static const char* const kBuiltInKeys[kShaderType_MAX];

  /// Created and initialised on first use; null when out of memory.
  static GLProgramCache* getInstance();
  static void destroyInstance();

  bool init();
  void loadDefaultGLPrograms();
  /// Builds one built-in program into an empty or reset program object.
  /// @return false when a stage does not compile or the program does not link (logged),
  /// or the type is unknown.
  bool loadDefaultGLProgram(GLProgram* program, int type);
  /// Rebuilds the three lit programs in place; the program objects stay the same.
  void reloadDefaultGLProgramsRelativeToLights();

  /// The program stored under key, or null.
  GLProgram* getGLProgram(const std::string& key) const;
  /// Stores program under key (retained), releasing the program stored there before.
  void addGLProgram(GLProgram* program, const std::string& key);

  /// The light-count macros the lit programs are built with, from the configuration.
  std::string getShaderMacrosForLights() const;

  size_t getProgramCount() const { return programs_.size(); }

 private:
  GLProgramCache();
  ~GLProgramCache() override;

  std::unordered_map<std::string, GLProgram*> programs_;
  EventListenerCustom* configListener_ = nullptr;  // held by the event dispatcher
};

}  // namespace ge
