#pragma once
#include <string>

#include "engine/base/Map.h"
#include "engine/base/Ref.h"
#include "engine/base/Value.h"

namespace ge {

class Animation;

/// The process-wide table of named frame animations, filled by code or from animation
/// property lists (formats 1 and 2). Main thread only; no lock.
class AnimationCache : public Ref {
 public:
  static AnimationCache* getInstance();
  static void destroyInstance();
  ~AnimationCache() override;
  bool init() { return true; }

  /// Stores (retains) the animation, replacing an earlier one of the name.
  void addAnimation(Animation* animation, const std::string& name);
  void removeAnimation(const std::string& name);
  /// Null when the name is unknown.
  Animation* getAnimation(const std::string& name) const;
  /// Frames the sprite frame cache does not hold are skipped; nothing is reported.
  void addAnimationsWithFile(const std::string& plist);
  void addAnimationsWithDictionary(const ValueMap& dictionary, const std::string& plist);

  AnimationCache(const AnimationCache&) = delete;
  AnimationCache& operator=(const AnimationCache&) = delete;

 protected:
  AnimationCache() = default;
  void parseVersion1(const ValueMap& animations);
  void parseVersion2(const ValueMap& animations);

  Map<std::string, Animation*> animations_;
};

}  // namespace ge
