/*
 * Turns the key lists read from a bundle into curves grouped by bone name, and shares finished
 * animations through one cache. Animation3D::create asks the cache first; on a miss, initWithFile
 * loads the data, init builds the curves, and the animation registers itself under the same key
 * that create looked up. An animation owns its Curve objects outright, whereas animations
 * themselves are reference counted and the cache holds one reference to each.
 */
#include "engine/3d/Animation3D.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/3d/Bundle3D.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/platform/FileUtils.h"

namespace ge {

namespace {

Animation3DCache* gAnimationCache = nullptr;

void append(const Vec3& v, std::vector<float>* out) { out->insert(out->end(), {v.x, v.y, v.z}); }
void append(const Quaternion& q, std::vector<float>* out) {
  out->insert(out->end(), {q.x, q.y, q.z, q.w});
}

/// A curve of the keys as the file gives them, in its order.
template <int N, class Key>
AnimationCurve<N>* makeCurve(const std::vector<Key>& keys) {
  std::vector<float> times;
  std::vector<float> values;
  times.reserve(keys.size());
  values.reserve(keys.size() * N);
  for (const Key& key : keys) {
    times.push_back(key.time);
    append(key.value, &values);
  }
  // The curve arrives autoreleased, so the retain below is the reference that ~Curve later gives
  // back.
  AnimationCurve<N>* curve =
      AnimationCurve<N>::create(times.data(), values.data(), static_cast<int>(times.size()));
  if (curve != nullptr) curve->retain();
  return curve;
}

void releaseIfSet(Ref* object) {
  if (object != nullptr) object->release();
}

}  // namespace

Animation3D::Curve::~Curve() {
  releaseIfSet(translateCurve);
  releaseIfSet(rotCurve);
  releaseIfSet(scaleCurve);
}

Animation3D* Animation3D::create(const std::string& fileName, const std::string& animationName) {
  const std::string key =
      FileUtils::getInstance()->fullPathForFilename(fileName) + "#" + animationName;
  if (Animation3D* cached = Animation3DCache::getInstance()->getAnimation(key)) return cached;
  auto* animation = new Animation3D();
  // The cache is reached only after a successful load, so on failure nothing else refers to the
  // object and it can be deleted directly.
  if (!animation->initWithFile(fileName, animationName)) {
    delete animation;
    return nullptr;
  }
  // This hands the creation reference to the pool; after that the cache's own reference keeps the
  // animation alive.
  animation->autorelease();
  return animation;
}

bool Animation3D::initWithFile(const std::string& fileName, const std::string& animationName) {
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(fileName);
  Bundle3D* bundle = Bundle3D::createBundle();
  Animation3DData data;
  const bool ok = bundle->load(fullPath) && bundle->loadAnimationData(animationName, &data);
  if (ok) {
    init(data);
    Animation3DCache::getInstance()->addAnimation(fullPath + "#" + animationName, this);
  }
  Bundle3D::destroyBundle(bundle);
  return ok;
}

Animation3D::Curve* Animation3D::curveFor(const std::string& name) {
  // The reference points into the map slot, so a name seen for the first time gets its new Curve
  // stored by the assignment below.
  Curve*& curve = boneCurves_[name];
  if (curve == nullptr) curve = new Curve();
  return curve;
}

bool Animation3D::init(const Animation3DData& data) {
  duration_ = data.totalTime;
  for (const auto& [name, keys] : data.translationKeys) {
    Curve* curve = curveFor(name);
    // An empty key list still leaves the bone an entry, with this channel null. A channel already
    // filled is kept, so the first list wins.
    if (!keys.empty() && curve->translateCurve == nullptr) curve->translateCurve = makeCurve<3>(keys);
  }
  for (const auto& [name, keys] : data.rotationKeys) {
    Curve* curve = curveFor(name);
    if (!keys.empty() && curve->rotCurve == nullptr) curve->rotCurve = makeCurve<4>(keys);
  }
  for (const auto& [name, keys] : data.scaleKeys) {
    Curve* curve = curveFor(name);
    if (!keys.empty() && curve->scaleCurve == nullptr) curve->scaleCurve = makeCurve<3>(keys);
  }
  return true;
}

const Animation3D::Curve* Animation3D::getBoneCurveByName(const std::string& name) const {
  auto it = boneCurves_.find(name);
  return it == boneCurves_.end() ? nullptr : it->second;
}

Animation3D::~Animation3D() {
  // Curves are not reference counted: pointers obtained from getBoneCurveByName or getBoneCurves
  // are valid only while the animation lives.
  for (auto& entry : boneCurves_) delete entry.second;
}

Animation3DCache* Animation3DCache::getInstance() {
  if (gAnimationCache == nullptr) gAnimationCache = new Animation3DCache();
  return gAnimationCache;
}

void Animation3DCache::destroyInstance() {
  delete gAnimationCache;
  gAnimationCache = nullptr;
}

Animation3D* Animation3DCache::getAnimation(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : it->second;
}

void Animation3DCache::addAnimation(const std::string& key, Animation3D* animation) {
  // The animation already stored under the key stays, and returning before the retain keeps the
  // count at one cache reference per entry.
  if (animations_.count(key) != 0) return;
  animation->retain();
  animations_.emplace(key, animation);
}

void Animation3DCache::removeAllAnimations() {
  for (auto& entry : animations_) entry.second->release();
  animations_.clear();
}

void Animation3DCache::removeUnusedAnimation() {
  for (auto it = animations_.begin(); it != animations_.end();) {
    // A count of 1 is the cache's own reference. A freshly created animation stands at 2 until its
    // autorelease is carried out, so it survives a call made before then.
    if (it->second->getReferenceCount() == 1) {
      it->second->release();
      it = animations_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ge
