/*
 * Stores armature, animation and texture records by name and remembers which config file brought
 * in each name. The file-loading calls first make the file's entry and set the sheet flag, then
 * pass the path to DataReaderHelper; each add call lists the name under its file and stores the
 * record. removeArmatureFileInfo walks that entry to undo the load. storeMutex_ guards stores,
 * entries and flag, and is recursive because the locked methods call one another.
 */
#include "engine/editor-support/armature/ArmatureDataManager.h"

#include <new>

#include "engine/editor-support/SpriteFrameCacheHelper.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/DataReaderHelper.h"

namespace studio {

namespace {
// Carries the reference obtained from new, which destroyInstance gives back.
ArmatureDataManager* sharedManager = nullptr;
}  // namespace

ArmatureDataManager* ArmatureDataManager::getInstance() {
  if (!sharedManager) {
    sharedManager = new (std::nothrow) ArmatureDataManager();
    // A failed init deletes the object and resets the pointer, so the caller gets null and the
    // next call tries again.
    if (sharedManager && !sharedManager->init()) {
      delete sharedManager;
      sharedManager = nullptr;
    }
  }
  return sharedManager;
}

void ArmatureDataManager::destroyInstance() {
  SpriteFrameCacheHelper::purge();
  DataReaderHelper::purge();
  if (sharedManager) sharedManager->release();
  // Cleared even if someone else still holds a reference to the old object; the next getInstance
  // builds a new, empty manager.
  sharedManager = nullptr;
}

ArmatureDataManager::~ArmatureDataManager() {
  animationDatas_.clear();
  armatureDatas_.clear();
  textureDatas_.clear();
  relativeDatas_.clear();
}

// The file entries in relativeDatas_ are not touched here. On the way from getInstance they are
// empty anyway, but a later call would leave names listed whose records are gone.
bool ArmatureDataManager::init() {
  armatureDatas_.clear();
  animationDatas_.clear();
  textureDatas_.clear();
  return true;
}

void ArmatureDataManager::addArmatureData(const std::string& id, ArmatureData* armatureData,
                                          const std::string& configFilePath) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // getRelativeData locks the same mutex again, which would deadlock with a non-recursive one.
  getRelativeData(configFilePath)->armatures.push_back(id);
  armatureDatas_.insert(id, armatureData);
}

ArmatureData* ArmatureDataManager::getArmatureData(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // The lock covers the lookup only. The pointer comes back without an added reference, so a
  // caller that keeps it beyond a possible removal must retain it.
  return armatureDatas_.at(id);
}

void ArmatureDataManager::removeArmatureData(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // Only the store changes; the name stays listed under its file until that file is removed.
  armatureDatas_.erase(id);
}

void ArmatureDataManager::addAnimationData(const std::string& id, AnimationData* animationData,
                                           const std::string& configFilePath) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  getRelativeData(configFilePath)->animations.push_back(id);
  animationDatas_.insert(id, animationData);
}

AnimationData* ArmatureDataManager::getAnimationData(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  return animationDatas_.at(id);
}

void ArmatureDataManager::removeAnimationData(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  animationDatas_.erase(id);
}

void ArmatureDataManager::addTextureData(const std::string& id, TextureData* textureData,
                                         const std::string& configFilePath) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  getRelativeData(configFilePath)->textures.push_back(id);
  textureDatas_.insert(id, textureData);
}

TextureData* ArmatureDataManager::getTextureData(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  return textureDatas_.at(id);
}

void ArmatureDataManager::removeTextureData(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  textureDatas_.erase(id);
}

void ArmatureDataManager::addArmatureFileInfo(const std::string& configFilePath) {
  addRelativeData(configFilePath);
  // Set before the reader starts, since the reader consults the flag while it handles the file.
  setAutoLoadSpriteFile(true);
  if (auto* reader = DataReaderHelper::getInstance()) reader->addDataFromFile(configFilePath);
}

void ArmatureDataManager::addArmatureFileInfo(const std::string& imagePath,
                                              const std::string& plistPath,
                                              const std::string& configFilePath) {
  addRelativeData(configFilePath);
  // Off, because the caller names the sheet itself; it is added once the reader has returned.
  setAutoLoadSpriteFile(false);
  if (auto* reader = DataReaderHelper::getInstance()) reader->addDataFromFile(configFilePath);
  addSpriteFrameFromFile(plistPath, imagePath, configFilePath);
}

void ArmatureDataManager::addArmatureFileInfoAsync(const std::string& configFilePath,
                                                   ge::Ref* target, ge::SEL_SCHEDULE selector) {
  addRelativeData(configFilePath);
  setAutoLoadSpriteFile(true);
  if (auto* reader = DataReaderHelper::getInstance())
    reader->addDataFromFileAsync("", "", configFilePath, target, selector);
}

void ArmatureDataManager::addArmatureFileInfoAsync(const std::string& imagePath,
                                                   const std::string& plistPath,
                                                   const std::string& configFilePath,
                                                   ge::Ref* target, ge::SEL_SCHEDULE selector) {
  addRelativeData(configFilePath);
  setAutoLoadSpriteFile(false);
  if (auto* reader = DataReaderHelper::getInstance())
    reader->addDataFromFileAsync(imagePath, plistPath, configFilePath, target, selector);
  // Runs right away on the calling thread, without waiting for the file that was just handed to
  // the reader.
  addSpriteFrameFromFile(plistPath, imagePath, configFilePath);
}

void ArmatureDataManager::setAutoLoadSpriteFile(bool autoLoad) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  autoLoadSpriteFile_ = autoLoad;
}

void ArmatureDataManager::addSpriteFrameFromFile(const std::string& plistPath,
                                                 const std::string& imagePath,
                                                 const std::string& configFilePath) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // Listed even when no helper is available, so that removeArmatureFileInfo later covers the
  // sheet. The lock is held through the loading of the sheet.
  getRelativeData(configFilePath)->plistFiles.push_back(plistPath);
  if (auto* helper = SpriteFrameCacheHelper::getInstance())
    helper->addSpriteFrameFromFile(plistPath, imagePath);
}

void ArmatureDataManager::removeArmatureFileInfo(const std::string& configFilePath) {
  // Held for the whole removal, so another thread cannot see a file half unloaded through the
  // locked methods. Records are removed by name alone: a name that two files added goes away with
  // the first of them.
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  DataReaderHelper::removeConfigFile(configFilePath);
  // Taken out first: the removals below must not see an entry that is being erased.
  RelativeData data = std::move(*getRelativeData(configFilePath));
  // For an unknown path getRelativeData has just made an empty entry; this erases it again, and
  // the loops below find nothing to do.
  relativeDatas_.erase(configFilePath);
  for (const auto& name : data.armatures) removeArmatureData(name);
  for (const auto& name : data.animations) removeAnimationData(name);
  for (const auto& name : data.textures) removeTextureData(name);
  if (auto* helper = SpriteFrameCacheHelper::getInstance()) {
    for (const auto& plist : data.plistFiles) helper->removeSpriteFrameFromFile(plist);
  }
}

RelativeData* ArmatureDataManager::getRelativeData(const std::string& configFilePath) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // The pointer outlives the lock. Elements of an unordered_map keep their address when the map
  // grows, so it stays valid until the entry is erased.
  return &relativeDatas_[configFilePath];
}

void ArmatureDataManager::addRelativeData(const std::string& configFilePath) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // try_emplace leaves an existing entry alone, so loading a path again does not lose the names
  // listed for it.
  relativeDatas_.try_emplace(configFilePath);
}

}  // namespace studio
