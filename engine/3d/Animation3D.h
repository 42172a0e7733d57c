#pragma once

#include <string>
#include <unordered_map>

#include "engine/3d/AnimationCurve.h"

namespace ge {

struct Animation3DData;

/// The key-frame curves of one skeletal animation: per bone name a translation,
/// rotation (quaternion) and scale curve, any of them null. Filled once.
/// Threads: main thread only.
class Animation3D : public Ref {
 public:
  struct Curve {
    AnimationCurve<3>* translateCurve = nullptr;
    AnimationCurve<4>* rotCurve = nullptr;
    AnimationCurve<3>* scaleCurve = nullptr;

    Curve() = default;
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;
    ~Curve();
  };

  /// The cached animation of fileName (key: full path + "#" + animationName), else a
  /// newly read one; null when the file or the animation cannot be read.
  static Animation3D* create(const std::string& fileName, const std::string& animationName = "");

  bool initWithFile(const std::string& fileName, const std::string& animationName);
  /// Builds the curves. Keys are sorted by time, keys with a NaN and keys at a
  /// time already taken are dropped. @return true.
  bool init(const Animation3DData& data);

  const Curve* getBoneCurveByName(const std::string& name) const;
  float getDuration() const { return duration_; }
  const std::unordered_map<std::string, Curve*>& getBoneCurves() const { return boneCurves_; }

 protected:
  Animation3D() { boneCurves_.max_load_factor(1.0f); }
  ~Animation3D() override;

 private:
  Curve* curveFor(const std::string& name);

  std::unordered_map<std::string, Curve*> boneCurves_;
  float duration_ = 0;
};

/// Process-wide cache of read animations, each retained. Main thread only.
class Animation3DCache {
 public:
  static Animation3DCache* getInstance();
  static void destroyInstance();

  Animation3D* getAnimation(const std::string& key) const;
  /// Stores and retains; nothing when the key is present.
  void addAnimation(const std::string& key, Animation3D* animation);
  void removeAllAnimations();
  /// Releases every animation that only the cache holds.
  void removeUnusedAnimation();

 private:
  Animation3DCache() { animations_.max_load_factor(1.0f); }
  ~Animation3DCache() { removeAllAnimations(); }

  std::unordered_map<std::string, Animation3D*> animations_;
};

}  // namespace ge
