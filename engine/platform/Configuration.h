#pragma once
#include <string>

#include "engine/base/Ref.h"
#include "engine/base/Value.h"

namespace ge {

/// What the OpenGL driver offers and the engine's tunable values.
///
/// gatherGPUInfo reads the driver once the GL view exists (main thread, context current);
/// the GL-free form takes the same facts from the caller. Afterwards the object is only
/// read, from the main thread and the texture loader thread.
class Configuration : public Ref {
 public:
  /// The facts gatherGPUInfo reads from the driver.
  struct GPUInfo {
    std::string vendor, renderer, version, extensions;
    /// False when the driver gave no extension string at all (null).
    bool hasExtensionString = true;
    int maxTextureSize = 0;
    int max3DTextureSize = 0;
    int maxTextureUnits = 0;
  };

  static Configuration* getInstance();
  static void destroyInstance();

  bool init();

  /// Reads the current context's strings and limits (GL context required).
  void gatherGPUInfo();
  /// The same from given facts.
  void gatherGPUInfo(const GPUInfo& info);

  /// The name occurs anywhere in the extension string; false while there is none (before
  /// gatherGPUInfo, or when the driver gave none).
  bool checkForGLExtension(const std::string& searchName) const;

  int getMaxTextureSize() const { return maxTextureSize_; }
  int getMaxModelviewStackDepth() const { return maxModelviewStackDepth_; }
  int getMaxTextureUnits() const { return maxTextureUnits_; }
  bool supportsNPOT() const { return supportsNPOT_; }
  bool supportsPVRTC() const { return supportsPVRTC_; }
  /// Always false, whatever the driver lists ("gl.supports_ETC1" keeps its answer).
  bool supportsETC() const { return false; }
  bool supportsS3TC() const { return supportsS3TC_; }
  bool supportsATITC() const { return supportsATITC_; }
  bool supportsBGRA8888() const { return supportsBGRA8888_; }
  bool supportsDiscardFramebuffer() const { return supportsDiscardFramebuffer_; }
  bool supportsShareableVAO() const { return supportsShareableVAO_; }
  int getMaxDirLightsInShader() const { return maxDirLightInShader_; }
  int getMaxPointLightsInShader() const { return maxPointLightInShader_; }
  int getMaxSpotLightsInShader() const { return maxSpotLightInShader_; }
  int getAnimate3DQuality() const { return animate3DQuality_; }

  /// The stored value, or defaultValue when the key is absent.
  const Value& getValue(const std::string& key, const Value& defaultValue = Value::Null) const;
  void setValue(const std::string& key, const Value& value);
  /// The whole dictionary as one value description.
  std::string getInfo() const;

  /// Merges the "data" dictionary of a property list whose "metadata" has "format" 1:
  /// keys already present keep their values. Anything else changes nothing.
  /// Sends the custom event "config_file_loaded" to the process's event dispatcher when
  /// one is connected and the file was loaded.
  void loadConfigFile(const std::string& filename);

 private:
  Configuration();
  ~Configuration() override;

  int max3DTextureSize_ = 0;
  int maxTextureSize_ = 0;
  int maxModelviewStackDepth_ = 0;
  int maxTextureUnits_ = 0;
  bool supportsPVRTC_ = false;
  bool supportsETC1_ = false;
  bool supportsS3TC_ = false;
  bool supportsATITC_ = false;
  bool supportsNPOT_ = false;
  bool supportsBGRA8888_ = false;
  bool supportsDiscardFramebuffer_ = false;
  bool supportsShareableVAO_ = false;
  bool haveExtensions_ = false;
  std::string glExtensions_;
  int maxDirLightInShader_ = 1;
  int maxPointLightInShader_ = 1;
  int maxSpotLightInShader_ = 1;
  int animate3DQuality_ = 1;
  ValueMap valueDict_;
};

}  // namespace ge
