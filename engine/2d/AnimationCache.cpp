/*
 * Keeps animations by name in one shared instance and fills it from property lists. Loading a file
 * resolves its path, reads it into a dictionary, loads the sprite sheets it lists and then runs
 * the parser for its format. That order matters because the parsers find sprite frames by name in
 * the sprite frame cache. The instance is made on first use without a lock, so first calls must
 * not race.
 */
#include "engine/2d/AnimationCache.h"

#include "engine/2d/Animation.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/platform/FileUtils.h"

namespace ge {

namespace {
AnimationCache* s_instance = nullptr;

// A missing key gives the shared null value, which lets callers chain a conversion without
// checking. The result is a reference into the map when the key exists, so the map must outlive
// it.
const Value& entry(const ValueMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? Value::Null : it->second;
}
}  // namespace

AnimationCache* AnimationCache::getInstance() {
  if (!s_instance) {
    s_instance = new AnimationCache();
    s_instance->init();
  }
  return s_instance;
}

void AnimationCache::destroyInstance() {
  // Drops the reference held since creation. The pointer is then cleared, so the next getInstance
  // builds a new cache.
  if (s_instance) s_instance->release();
  s_instance = nullptr;
}

AnimationCache::~AnimationCache() = default;

void AnimationCache::addAnimation(Animation* animation, const std::string& name) {
  if (animation) animations_.insert(name, animation);
}

void AnimationCache::removeAnimation(const std::string& name) {
  if (!name.empty()) animations_.erase(name);
}

Animation* AnimationCache::getAnimation(const std::string& name) const {
  return animations_.at(name);
}

void AnimationCache::addAnimationsWithFile(const std::string& plist) {
  FileUtils* files = FileUtils::getInstance();
  ValueMap dict = files->getValueMapFromFile(files->fullPathForFilename(plist));
  // The plist name goes along because sprite sheet paths are resolved relative to it.
  addAnimationsWithDictionary(dict, plist);
}

void AnimationCache::addAnimationsWithDictionary(const ValueMap& dictionary,
                                                 const std::string& plist) {
  auto animations = dictionary.find("animations");
  // Without an animations entry nothing happens, and the sprite sheets are not loaded either.
  if (animations == dictionary.end()) return;
  // A dictionary without properties is read as format 1 and loads no sheets. A format other than 1
  // or 2 still loads its sheets but adds no animations.
  int version = 1;
  auto properties = dictionary.find("properties");
  if (properties != dictionary.end()) {
    const ValueMap& props = properties->second.asValueMap();
    version = entry(props, "format").asInt();
    FileUtils* files = FileUtils::getInstance();
    for (const Value& sheet : entry(props, "spritesheets").asValueVector())
      SpriteFrameCache::getInstance()->addSpriteFramesWithFile(
          files->fullPathFromRelativeFile(sheet.asString(), plist));
  }
  if (version == 1)
    parseVersion1(animations->second.asValueMap());
  else if (version == 2)
    parseVersion2(animations->second.asValueMap());
}

// Format 1 lists plain frame names, each lasting one unit, so "delay" is the seconds per frame: 4
// frames at 0.25 last 1 second. The loop count is fixed at 1.
void AnimationCache::parseVersion1(const ValueMap& animations) {
  SpriteFrameCache* frameCache = SpriteFrameCache::getInstance();
  for (const auto& item : animations) {
    const ValueMap& dict = item.second.asValueMap();
    const ValueVector& names = entry(dict, "frames").asValueVector();
    const float delay = entry(dict, "delay").asFloat();
    if (names.empty()) continue;
    Vector<AnimationFrame*> frames(static_cast<ssize_t>(names.size()));
    for (const Value& name : names) {
      SpriteFrame* spriteFrame = frameCache->getSpriteFrameByName(name.asString());
      // An unknown name is dropped and the rest kept, so 3 names found out of 4 give a shorter
      // animation of 3 frames.
      if (!spriteFrame) continue;
      frames.pushBack(AnimationFrame::create(spriteFrame, 1.0f, ValueMap()));
    }
    // When no name was found, no animation is stored under this key.
    if (frames.empty()) continue;
    animations_.insert(item.first, Animation::create(frames, delay, 1));
  }
}

void AnimationCache::parseVersion2(const ValueMap& animations) {
  SpriteFrameCache* frameCache = SpriteFrameCache::getInstance();
  for (const auto& item : animations) {
    const ValueMap& dict = item.second.asValueMap();
    const Value& loops = entry(dict, "loops");
    const bool restore = entry(dict, "restoreOriginalFrame").asBool();
    const ValueVector& entries = entry(dict, "frames").asValueVector();
    if (entries.empty()) continue;
    Vector<AnimationFrame*> frames(static_cast<ssize_t>(entries.size()));
    for (const Value& e : entries) {
      const ValueMap& frameDict = e.asValueMap();
      SpriteFrame* spriteFrame =
          frameCache->getSpriteFrameByName(entry(frameDict, "spriteframe").asString());
      if (!spriteFrame) continue;
      const Value& note = entry(frameDict, "notification");
      // Only a map is accepted as the frame's user info; a notification of another type, or none,
      // gives the empty map.
      const ValueMap& userInfo = note.getType() == Value::Type::MAP ? note.asValueMap() : ValueMapNull;
      frames.pushBack(
          AnimationFrame::create(spriteFrame, entry(frameDict, "delayUnits").asFloat(), userInfo));
    }
    const float delayPerUnit = entry(dict, "delayPerUnit").asFloat();
    // A missing loop count means one pass, while a count that is present is used as given,
    // including 0.
    const unsigned int loopCount =
        loops.getType() == Value::Type::NONE ? 1u : static_cast<unsigned int>(loops.asInt());
    Animation* animation = Animation::create(frames, delayPerUnit, loopCount);
    animation->setRestoreOriginalFrame(restore);
    animations_.insert(item.first, animation);
  }
}

}  // namespace ge
