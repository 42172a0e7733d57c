#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Map.h"
#include "engine/base/Ref.h"
#include "engine/base/Timer.h"

namespace studio {

class AnimationData;
class ArmatureData;
class TextureData;

/// What one data file brought in, so that the whole file can be unloaded. A name is
/// appended on every add, so it may be listed more than once.
struct RelativeData {
  std::vector<std::string> plistFiles;
  std::vector<std::string> armatures;
  std::vector<std::string> animations;
  std::vector<std::string> textures;
};

/// Process-wide store of armature, animation and texture definitions by name, and of
/// what each data file contributed.
/// Threads: the stores and the file entries are guarded by one lock, so the loading thread
/// of DataReaderHelper may add while the main thread reads; the records themselves and the
/// maps handed out by the get...Datas accessors are main-thread only.
class ArmatureDataManager : public ge::Ref {
 public:
  /// The instance, made on first use; null when it cannot be made.
  static ArmatureDataManager* getInstance();
  /// Purges the sprite-frame keeper, then releases the instance.
  static void destroyInstance();

  /// Clears the three stores.
  virtual bool init();

  void addArmatureData(const std::string& id, ArmatureData* armatureData,
                       const std::string& configFilePath = "");
  ArmatureData* getArmatureData(const std::string& id);
  void removeArmatureData(const std::string& id);

  void addAnimationData(const std::string& id, AnimationData* animationData,
                        const std::string& configFilePath = "");
  AnimationData* getAnimationData(const std::string& id);
  void removeAnimationData(const std::string& id);

  void addTextureData(const std::string& id, TextureData* textureData,
                      const std::string& configFilePath = "");
  TextureData* getTextureData(const std::string& id);
  void removeTextureData(const std::string& id);

  /// Loads the armature data file now (once per path; see DataReaderHelper), with the
  /// sprite sheets it lists.
  void addArmatureFileInfo(const std::string& configFilePath);
  /// Loads the file now without the sheets it lists, then the given sheet.
  void addArmatureFileInfo(const std::string& imagePath, const std::string& plistPath,
                           const std::string& configFilePath);
  /// Loads the file on the reader's loading thread with the sheets it lists; progress
  /// reaches the target's selector (either may be null).
  void addArmatureFileInfoAsync(const std::string& configFilePath, ge::Ref* target,
                                ge::SEL_SCHEDULE selector);
  /// Loads the file on the loading thread without the sheets it lists; the given sheet is
  /// loaded now and once more when the file is handed back.
  void addArmatureFileInfoAsync(const std::string& imagePath, const std::string& plistPath,
                                const std::string& configFilePath, ge::Ref* target,
                                ge::SEL_SCHEDULE selector);

  /// Lists the sheet under the config file, then loads it through the frame keeper.
  void addSpriteFrameFromFile(const std::string& plistPath, const std::string& imagePath,
                              const std::string& configFilePath = "");

  /// Removes every name the file added from the stores and unloads its sheets.
  virtual void removeArmatureFileInfo(const std::string& configFilePath);

  /// Whether the reader loads the sheets a file lists (the file-loading calls set it).
  bool getAutoLoadSpriteFile() const {
    std::lock_guard<std::recursive_mutex> lock(storeMutex_);
    return autoLoadSpriteFile_;
  }
  void setAutoLoadSpriteFile(bool autoLoad);

  const ge::Map<std::string, ArmatureData*>& getArmatureDatas() const { return armatureDatas_; }
  const ge::Map<std::string, AnimationData*>& getAnimationDatas() const {
    return animationDatas_;
  }
  const ge::Map<std::string, TextureData*>& getTextureDatas() const { return textureDatas_; }

  /// The entry of the path; made empty when absent.
  RelativeData* getRelativeData(const std::string& configFilePath);
  /// Makes an empty entry when the path has none.
  void addRelativeData(const std::string& configFilePath);

 protected:
  ArmatureDataManager() = default;
  ~ArmatureDataManager() override;

 private:
  ge::Map<std::string, ArmatureData*> armatureDatas_;
  ge::Map<std::string, AnimationData*> animationDatas_;
  ge::Map<std::string, TextureData*> textureDatas_;
  bool autoLoadSpriteFile_ = false;
  std::unordered_map<std::string, RelativeData> relativeDatas_;
  mutable std::recursive_mutex storeMutex_;
};

}  // namespace studio
