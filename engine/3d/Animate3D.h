#pragma once

#include <unordered_map>

#include "engine/3d/Animation3D.h"
#include "engine/3d/SkeletonHolder.h"
#include "engine/actions/ActionInterval.h"
#include "engine/base/Value.h"

namespace ge {

class Bone3D;
class EventCustom;
class Node;
class Skeleton3D;

/// What a key-frame event's user data points to.
struct Animate3DDisplayedEventInfo {
  int frame = 0;
  Node* target = nullptr;
  const ValueMap* userInfo = nullptr;
};

enum class Animate3DQuality : int { NONE = 0, LOW = 1, HIGH = 2 };

/// Where an action stands in a cross-fade on its target.
enum class Animate3DState : int { FadeIn = 0, FadeOut = 1, Running = 2 };

/// Plays a skeletal animation, or a time range of it, on a target: bones of a
/// skeleton holder by name, other names (and every name on other nodes) on nodes
/// of the target's subtree through their additional transform. A second action
/// started on a busy target cross-fades with the running one over 0.1 s.
/// Threads: the scheduler's (main) thread only; the class-wide maps are unlocked.
class Animate3D : public ActionInterval {
 public:
  /// Name of the key-frame event; its user data is an Animate3DDisplayedEventInfo.
  static constexpr const char* kEventName = "GEAnimate3DDisplayedNotification";

  /// Null when animation is null.
  static Animate3D* create(Animation3D* animation);
  /// Plays fromTime .. fromTime + duration seconds (cut at the end of the animation);
  /// null when animation is null or fromTime lies outside it.
  static Animate3D* create(Animation3D* animation, float fromTime, float duration);
  static Animate3D* createWithFrames(Animation3D* animation, int startFrame, int endFrame,
                                     float frameRate = 30.0f);
  bool initWithFrames(Animation3D* animation, int startFrame, int endFrame, float frameRate);

  Animate3D* clone() const override;
  Animate3D* reverse() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float t) override;

  float getSpeed() const { return playReverse_ ? -absSpeed_ : absSpeed_; }
  void setSpeed(float speed);
  float getWeight() const { return weight_; }
  Animate3DState getState() const { return state_; }
  void setWeight(float weight);
  float getOriginInterval() const { return originInterval_; }
  void setOriginInterval(float interval) { originInterval_ = interval; }
  /// 2: interpolate; 1: nearest key on every channel; other values keep the evaluation.
  void setQuality(int quality);
  int getQuality() const { return quality_; }
  void setKeyFrameUserInfo(int keyFrame, const ValueMap& userInfo);
  ValueMap* getKeyFrameUserInfo(int keyFrame);
  const ValueMap* getKeyFrameUserInfo(int keyFrame) const;

  /// The action fading in, fading out or owning target; null when none.
  static Animate3D* getRunning(Node* target);
  static Animate3D* getFadingIn(Node* target);
  static Animate3D* getFadingOut(Node* target);

 protected:
  Animate3D() = default;
  ~Animate3D() override;
  bool init(Animation3D* animation);
  bool init(Animation3D* animation, float fromTime, float duration);
  /// Retains animation; duration and origin interval = duration; quality from the settings.
  void setAnimation(Animation3D* animation, float duration);
  void removeFromMap();
  void bindCurves(Node* target);
  void fireKeyFrames(float key, float keyPrev);

 private:
  Animate3DState state_ = Animate3DState::Running;
  Animation3D* animation_ = nullptr;
  float absSpeed_ = 1;
  float weight_ = 1;
  float start_ = 0;
  float last_ = 1;
  bool playReverse_ = false;
  float accTransTime_ = 0;
  float lastTime_ = 0;
  float originInterval_ = 0;
  float frameRate_ = 30;
  EvaluateType translateEvaluate_ = EvaluateType::LINEAR;
  EvaluateType roteEvaluate_ = EvaluateType::QUAT_SLERP;
  EvaluateType scaleEvaluate_ = EvaluateType::LINEAR;
  int quality_ = static_cast<int>(Animate3DQuality::HIGH);
  Node* boundTarget_ = nullptr;
  std::unordered_map<Bone3D*, const Animation3D::Curve*> boneCurves_;
  std::unordered_map<Node*, const Animation3D::Curve*> nodeCurves_;
  std::unordered_map<int, ValueMap> keyFrameUserInfos_;
  std::unordered_map<int, EventCustom*> keyFrameEvent_;
  std::unordered_map<int, Animate3DDisplayedEventInfo> displayedEventInfo_;
};

}  // namespace ge
