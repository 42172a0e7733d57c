/*
 * Saves tests from writing data files by hand. A builder starts an armature and an animation
 * record of the same name, bone() and movement() fill them, and track() ties key frames to a bone
 * within one movement. registerAll() then hands both records to the manager, after which
 * Armature::create can find them by that name.
 */
#pragma once
// Armature records built in code: bones, key frames and movements, registered with the
// data manager under one name.

#include <string>
#include <vector>
#include <utility>

#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"

namespace zxtest {

struct Key {
  // The y position comes last, after display and event: Key(0, 30, 0, "", 40) is frame 0 at (30,
  // 40).
  Key(int frameIndex, float px = 0, int display = 0, std::string eventName = "", float py = 0)
      : frame(frameIndex), x(px), displayIndex(display), event(std::move(eventName)), y(py) {}
  int frame;
  float x;
  int displayIndex;
  std::string event;
  float y;
};

// Timing is carried by frameIndex alone; the frame's duration keeps its default.
inline studio::FrameData* keyFrame(const Key& k) {
  auto* frame = studio::FrameData::create();
  frame->frameIndex = k.frame;
  frame->x = k.x;
  frame->y = k.y;
  frame->displayIndex = k.displayIndex;
  frame->eventName = k.event;
  return frame;
}

/// Builds and registers records named name; bones get one sprite display slot each.
class ArmatureBuilder {
 public:
  explicit ArmatureBuilder(const std::string& name) : name_(name) {
    armature_ = studio::ArmatureData::create();
    armature_->name = name;
    animation_ = studio::AnimationData::create();
    animation_->name = name;
  }

  // Pass 0 slots to add display records of your own; otherwise they would follow the unnamed
  // sprite slots made here.
  studio::BoneData* bone(const std::string& boneName, const std::string& parent = "",
                         int slots = 1) {
    auto* data = studio::BoneData::create();
    data->name = boneName;
    data->parentName = parent;
    for (int i = 0; i < slots; ++i) data->addDisplayData(studio::SpriteDisplayData::create());
    armature_->addBoneData(data);
    return data;
  }

  studio::MovementData* movement(const std::string& movementName, int duration, bool loop,
                                 int durationTo = 0, int durationTween = 0) {
    auto* data = studio::MovementData::create();
    data->name = movementName;
    data->duration = duration;
    data->loop = loop;
    data->durationTo = durationTo;
    data->durationTween = durationTween;
    animation_->addMovement(data);
    return data;
  }

  // The bone name links the track to its bone and is not checked here. Keys are added in the order
  // given, without sorting, so list them by rising frame.
  static studio::MovementBoneData* track(studio::MovementData* movement,
                                         const std::string& boneName,
                                         const std::vector<Key>& keys, float delay = 0) {
    auto* data = studio::MovementBoneData::create();
    data->name = boneName;
    data->delay = delay;
    for (const Key& k : keys) data->addFrameData(keyFrame(k));
    movement->addMovementBoneData(data);
    return data;
  }

  studio::ArmatureData* armatureData() { return armature_; }

  // The manager stores these same records and retains them, so they outlive the builder.
  void registerAll() {
    auto* manager = studio::ArmatureDataManager::getInstance();
    manager->addArmatureData(name_, armature_);
    manager->addAnimationData(name_, animation_);
  }

 private:
  std::string name_;
  // Plain pointers without a retain: until registerAll() the pool alone keeps both records alive,
  // so build and register before it is drained.
  studio::ArmatureData* armature_;
  studio::AnimationData* animation_;
};

}  // namespace zxtest
