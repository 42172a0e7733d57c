/*
 * Plays the curves of an Animation3D on the bones or nodes of a target and cross-fades between two
 * such actions on the same target. startWithTarget binds curves to objects by name and enters the
 * action in the per-target maps as running or fading in. Each update first advances the fade, then
 * evaluates the curves at the current position, and last fires the key frames passed since the
 * previous update. The maps hold plain pointers shared by all actions, so an action has to take
 * itself out when it stops or is destroyed.
 */
#include "engine/3d/Animate3D.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/3d/Bone3D.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace ge {

namespace {

using ActionMap = std::unordered_map<Node*, Animate3D*>;
// During a cross-fade the old action stays in the running map as well as the fade-out map until
// the new one has faded in and takes its place.
ActionMap s_runningAnimates;
ActionMap s_fadeInAnimates;
ActionMap s_fadeOutAnimates;
// Cross-fade length in seconds.
constexpr float kTransTime = 0.1f;

// Uses find because operator[] would add a null entry for each target asked about.
Animate3D* lookUp(const ActionMap& map, Node* target) {
  auto it = map.find(target);
  return it == map.end() ? nullptr : it->second;
}

// Erases the entry only if it still belongs to this action; another action may have taken the
// target over since.
void eraseIf(ActionMap& map, Node* target, const Animate3D* action) {
  auto it = map.find(target);
  if (it != map.end() && it->second == action) map.erase(it);
}

// Depth first, beginning with the node itself; the first match wins when names repeat.
Node* findChildByNameRecursively(Node* node, const std::string& name) {
  if (node->getName() == name) return node;
  for (Node* child : node->getChildren()) {
    if (Node* found = findChildByNameRecursively(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

Animate3D* Animate3D::create(Animation3D* animation) {
  auto* action = new Animate3D();
  if (!action->init(animation)) {
    delete action;
    return nullptr;
  }
  action->autorelease();
  return action;
}

Animate3D* Animate3D::create(Animation3D* animation, float fromTime, float duration) {
  auto* action = new Animate3D();
  if (!action->init(animation, fromTime, duration)) {
    delete action;
    return nullptr;
  }
  action->autorelease();
  return action;
}

Animate3D* Animate3D::createWithFrames(Animation3D* animation, int startFrame, int endFrame,
                                       float frameRate) {
  auto* action = new Animate3D();
  if (!action->initWithFrames(animation, startFrame, endFrame, frameRate)) {
    delete action;
    return nullptr;
  }
  action->autorelease();
  return action;
}

bool Animate3D::init(Animation3D* animation) {
  if (animation == nullptr) return false;
  setAnimation(animation, animation->getDuration());
  return true;
}

void Animate3D::setAnimation(Animation3D* animation, float duration) {
  // Retained before the old one is released, so that setting the same animation again cannot
  // destroy it in between.
  animation->retain();
  if (animation_ != nullptr) animation_->release();
  animation_ = animation;
  initWithDuration(duration);
  // Kept apart from the action's duration, which setSpeed changes.
  originInterval_ = duration;
  setQuality(Configuration::getInstance()->getAnimate3DQuality());
}

bool Animate3D::init(Animation3D* animation, float fromTime, float duration) {
  if (animation == nullptr) return false;
  const float full = animation->getDuration();
  // Written as negated comparisons so that NaN is refused too. A zero length would also make the
  // divisions below meaningless.
  if (!(full > 0) || !(fromTime >= 0) || !(fromTime < full)) return false;
  // The slice is cut at the end of the animation and stored as fractions of the full length. For a
  // 4 s animation from 3 s with 2 s requested, 1 s is played, start_ is 0.75 and last_ is 0.25.
  const float played = std::min(full - fromTime, duration);
  start_ = fromTime / full;
  last_ = played / full;
  setAnimation(animation, played);
  return true;
}

bool Animate3D::initWithFrames(Animation3D* animation, int startFrame, int endFrame,
                               float frameRate) {
  frameRate_ = frameRate;
  // At 30 frames per second, frames 15 to 45 become a start of 0.5 s and a length of 1 s. A rate
  // of 0 gives an infinite or NaN start, which init refuses.
  const float perFrame = 1.0f / frameRate;
  return init(animation, startFrame * perFrame, (endFrame - startFrame) * perFrame);
}

Animate3D::~Animate3D() {
  removeFromMap();
  for (auto& entry : keyFrameEvent_) entry.second->release();
  if (animation_ != nullptr) animation_->release();
}

Animate3D* Animate3D::clone() const {
  // create sets up the whole animation at normal speed, so the slice, the direction and both
  // durations have to be copied over it afterwards. The copy has no target and enters no map until
  // it is started.
  Animate3D* copy = Animate3D::create(animation_);
  copy->elapsed_ = elapsed_;
  copy->absSpeed_ = absSpeed_;
  copy->weight_ = weight_;
  copy->start_ = start_;
  copy->last_ = last_;
  copy->playReverse_ = playReverse_;
  copy->setDuration(getDuration());
  copy->originInterval_ = originInterval_;
  return copy;
}

Animate3D* Animate3D::reverse() const {
  Animate3D* copy = clone();
  copy->playReverse_ = !playReverse_;
  return copy;
}

void Animate3D::setSpeed(float speed) {
  absSpeed_ = std::fabs(speed);
  playReverse_ = speed < 0;
  // Computed from the original length, so repeated calls do not add up. With 2 s, a speed of -4
  // gives 0.5 s played backwards, and a later speed of 1 restores 2 s.
  setDuration(originInterval_ / absSpeed_);
}

// The value lasts until a start or a cross-fade sets the weight again.
void Animate3D::setWeight(float weight) { weight_ = std::fabs(weight); }

void Animate3D::setQuality(int quality) {
  if (quality == static_cast<int>(Animate3DQuality::HIGH)) {
    translateEvaluate_ = EvaluateType::LINEAR;
    roteEvaluate_ = EvaluateType::QUAT_SLERP;
    scaleEvaluate_ = EvaluateType::LINEAR;
  } else if (quality == static_cast<int>(Animate3DQuality::LOW)) {
    translateEvaluate_ = EvaluateType::NEAREST;
    roteEvaluate_ = EvaluateType::NEAREST;
    scaleEvaluate_ = EvaluateType::NEAREST;
  }
  // Other values, such as NONE, leave the evaluation types alone; update looks at quality_ itself
  // and skips the pose for NONE.
  quality_ = quality;
}

void Animate3D::setKeyFrameUserInfo(int keyFrame, const ValueMap& userInfo) {
  keyFrameUserInfos_[keyFrame] = userInfo;
}

ValueMap* Animate3D::getKeyFrameUserInfo(int keyFrame) {
  auto it = keyFrameUserInfos_.find(keyFrame);
  return it == keyFrameUserInfos_.end() ? nullptr : &it->second;
}

const ValueMap* Animate3D::getKeyFrameUserInfo(int keyFrame) const {
  auto it = keyFrameUserInfos_.find(keyFrame);
  return it == keyFrameUserInfos_.end() ? nullptr : &it->second;
}

Animate3D* Animate3D::getRunning(Node* target) { return lookUp(s_runningAnimates, target); }
Animate3D* Animate3D::getFadingIn(Node* target) { return lookUp(s_fadeInAnimates, target); }
Animate3D* Animate3D::getFadingOut(Node* target) { return lookUp(s_fadeOutAnimates, target); }

void Animate3D::removeFromMap() {
  if (target_ == nullptr) return;
  eraseIf(s_fadeInAnimates, target_, this);
  eraseIf(s_fadeOutAnimates, target_, this);
  eraseIf(s_runningAnimates, target_, this);
}

// Resolves each curve name once, so that update needs no lookups by name. A target with a skeleton
// is searched for a bone first and then for a node of that name; other targets are searched for
// nodes only. Names found nowhere are left out.
void Animate3D::bindCurves(Node* target) {
  boneCurves_.clear();
  nodeCurves_.clear();
  if (animation_ == nullptr) return;
  auto* holder = dynamic_cast<SkeletonHolder*>(target);
  Skeleton3D* skeleton = holder != nullptr ? holder->getSkeleton() : nullptr;
  for (const auto& [name, curve] : animation_->getBoneCurves()) {
    if (holder != nullptr) {
      // A holder whose skeleton is missing gets no bindings at all, not even to nodes.
      if (skeleton == nullptr) continue;
      if (Bone3D* bone = skeleton->getBoneByName(name)) {
        boneCurves_[bone] = curve;
        continue;
      }
    }
    if (Node* node = findChildByNameRecursively(target, name)) nodeCurves_[node] = curve;
  }
}

void Animate3D::startWithTarget(Node* target) {
  // Compared with the target last bound, so that restarting on the same target skips the search by
  // name.
  const bool newTarget = target != boundTarget_;
  ActionInterval::startWithTarget(target);
  if (newTarget) {
    bindCurves(target);
    boundTarget_ = target;
  }

  Animate3D* running = lookUp(s_runningAnimates, target);
  // A restart of the action that is already running keeps its weight and state instead of fading
  // against itself.
  if (running == this) return;
  if (running != nullptr) {
    if (kTransTime < 0.001f) {
      s_runningAnimates[target] = this;
      state_ = Animate3DState::Running;
      weight_ = 1;
    } else {
      // Both actions now run side by side: the old one falls from weight 1 and the new one rises
      // from 0. Resetting lastTime_ on both makes their next update record a position only;
      // otherwise an old action at 0.8 would count that whole stretch as fade time and vanish at
      // once.
      s_fadeOutAnimates[target] = running;
      running->state_ = Animate3DState::FadeOut;
      running->accTransTime_ = 0;
      running->lastTime_ = 0;
      running->weight_ = 1;
      s_fadeInAnimates[target] = this;
      accTransTime_ = 0;
      lastTime_ = 0;
      state_ = Animate3DState::FadeIn;
      weight_ = 0;
    }
    return;
  }
  s_fadeInAnimates.erase(target);
  s_runningAnimates[target] = this;
  state_ = Animate3DState::Running;
  weight_ = 1;
}

void Animate3D::stop() {
  // Done before the base class stops the action, because removeFromMap finds the entries through
  // target_.
  removeFromMap();
  ActionInterval::stop();
}

void Animate3D::update(float t) {
  if (target_ == nullptr) return;
  if (state_ == Animate3DState::FadeIn && lastTime_ > 0) {
    // Progress is turned into seconds before it is measured against the fade length. With a
    // duration of 2 s, a step from 0.50 to 0.52 is 0.04 s and adds 0.4 to the weight.
    accTransTime_ += (t - lastTime_) * getDuration();
    weight_ = accTransTime_ / kTransTime;
    if (weight_ >= 1) {
      accTransTime_ = kTransTime;
      weight_ = 1;
      state_ = Animate3DState::Running;
      s_fadeInAnimates.erase(target_);
      // Replaces the old action's entry. When that action stops later, eraseIf sees a different
      // owner and leaves this one in place.
      s_runningAnimates[target_] = this;
    }
  } else if (state_ == Animate3DState::FadeOut && lastTime_ > 0) {
    accTransTime_ += (t - lastTime_) * getDuration();
    weight_ = 1 - accTransTime_ / kTransTime;
    if (weight_ <= 0) {
      accTransTime_ = kTransTime;
      weight_ = 0;
      s_fadeOutAnimates.erase(target_);
      // Stopping may drop the last reference held by the target's actions.
      retain();
      target_->stopAction(this);
      // Balances the retain above, but only when the pool drains, so the object outlives the rest
      // of this call.
      autorelease();
      return;
    }
  }
  float prev = lastTime_;
  // Recorded before the early return below, so that the fade goes on even when no pose is applied.
  lastTime_ = t;
  if (quality_ == static_cast<int>(Animate3DQuality::NONE) || weight_ <= 0) return;
  if (playReverse_) {
    // Both ends of the step are mirrored, so in reverse prev is the larger one; fireKeyFrames
    // depends on that.
    t = 1 - t;
    prev = 1 - prev;
  }
  // Maps progress within the action to a position in the whole animation. With start_ 0.25 and
  // last_ 0.5, progress 0.5 gives 0.5, and the slice ends at 0.75.
  const float a = start_ + t * last_;
  const float aPrev = start_ + prev * last_;

  float trans[3], rot[4], scale[3];
  for (const auto& [bone, curve] : boneCurves_) {
    if (curve->translateCurve) curve->translateCurve->evaluate(a, trans, translateEvaluate_);
    if (curve->rotCurve) curve->rotCurve->evaluate(a, rot, roteEvaluate_);
    if (curve->scaleCurve) curve->scaleCurve->evaluate(a, scale, scaleEvaluate_);
    // A channel without a curve is passed as null, since its array was not filled for this bone.
    // The action and its weight go along so that the bone can tell several actions apart.
    bone->setAnimationValue(curve->translateCurve ? trans : nullptr,
                            curve->rotCurve ? rot : nullptr,
                            curve->scaleCurve ? scale : nullptr, this, weight_);
  }
  // Plain nodes get the full transform whatever the weight, so they take no part in the
  // cross-fade. Translation, rotation and scale have to stay in this order, because matrix
  // products do not commute.
  for (const auto& [node, curve] : nodeCurves_) {
    Mat4 transform;
    if (curve->translateCurve) {
      curve->translateCurve->evaluate(a, trans, translateEvaluate_);
      transform.translate(trans[0], trans[1], trans[2]);
    }
    if (curve->rotCurve) {
      curve->rotCurve->evaluate(a, rot, roteEvaluate_);
      transform.rotate(Quaternion(rot));
    }
    if (curve->scaleCurve) {
      curve->scaleCurve->evaluate(a, scale, scaleEvaluate_);
      transform.scale(scale[0], scale[1], scale[2]);
    }
    node->setAdditionalTransform(&transform);
  }
  if (!keyFrameUserInfos_.empty()) {
    fireKeyFrames(a * getDuration() * frameRate_, aPrev * getDuration() * frameRate_);
  }
}

// Collects the key frames passed in this step and dispatches them in playing order. Collecting
// comes first, so the map is not being iterated while listeners run.
void Animate3D::fireKeyFrames(float key, float keyPrev) {
  std::vector<Animate3DDisplayedEventInfo*> fired;
  for (auto& [frame, info] : keyFrameUserInfos_) {
    const float f = static_cast<float>(frame);
    // One end of the range is open, so a frame on the border between two steps fires once. Going
    // forward from 9.5 to 12, frames 10 and 11 fire now and 12 in the next step.
    const bool passed = playReverse_ ? (key <= f && f < keyPrev) : (keyPrev <= f && f < key);
    if (!passed) continue;
    EventCustom*& event = keyFrameEvent_[frame];
    // Created once per frame number and used again on later passes; the destructor releases it.
    if (event == nullptr) event = new EventCustom(kEventName);
    Animate3DDisplayedEventInfo& record = displayedEventInfo_[frame];
    record.frame = frame;
    record.target = target_;
    record.userInfo = &info;
    event->setUserData(&record);
    fired.push_back(&record);
  }
  std::sort(fired.begin(), fired.end(),
            [this](const Animate3DDisplayedEventInfo* a, const Animate3DDisplayedEventInfo* b) {
              return playReverse_ ? a->frame > b->frame : a->frame < b->frame;
            });
  EventDispatcher* dispatcher = ge::getEventDispatcher();
  if (dispatcher == nullptr) return;
  for (Animate3DDisplayedEventInfo* record : fired) {
    dispatcher->dispatchEvent(keyFrameEvent_[record->frame]);
  }
}

}  // namespace ge
