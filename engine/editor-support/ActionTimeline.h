#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/actions/Action.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/Frame.h"

namespace studio {
namespace timeline {

/// The key frames of one property of the node with one action tag, in ascending frame
/// order. A jump (gotoFrame) finds the span by binary search and enters its key frame
/// when it changes; a step (stepToFrame) walks forward, entering the frames that ask for
/// it (events) on the way. Frames are retained.
/// Threads: main thread only.
class Timeline : public ge::Ref {
 public:
  static Timeline* create();
  ~Timeline() override;

  virtual void gotoFrame(int frameIndex);
  virtual void stepToFrame(int frameIndex);
  virtual const ge::Vector<Frame*>& getFrames() const { return frames_; }
  virtual void addFrame(Frame* frame);
  virtual void insertFrame(Frame* frame, int index);
  virtual void removeFrame(Frame* frame);
  virtual void setActionTag(int tag) { actionTag_ = tag; }
  virtual int getActionTag() const { return actionTag_; }
  /// Gives every frame the node.
  virtual void setNode(ge::Node* node);
  /// The timeline keeps no node of its own: always null.
  virtual ge::Node* getNode() const { return nullptr; }
  virtual void setActionTimeline(ActionTimeline* action) { actionTimeline_ = action; }
  virtual ActionTimeline* getActionTimeline() const { return actionTimeline_; }
  /// The same tag with copies of the frames; no action, a fresh position.
  virtual Timeline* clone();

 protected:
  virtual void apply(unsigned int frameIndex);
  virtual void binarySearchKeyFrame(unsigned int frameIndex);
  virtual void updateCurrentKeyFrame(unsigned int frameIndex);

  ge::Vector<Frame*> frames_;
  Frame* currentKeyFrame_ = nullptr;
  unsigned int currentKeyFrameIndex_ = 0;
  unsigned int fromIndex_ = 0;
  unsigned int toIndex_ = 0;
  unsigned int betweenDuration_ = 0;
  int actionTag_ = 0;
  ActionTimeline* actionTimeline_ = nullptr;  // not retained
};

struct AnimationInfo {
  AnimationInfo() = default;
  AnimationInfo(const std::string& n, int start, int end)
      : name(n), startIndex(start), endIndex(end) {}
  std::string name;
  int startIndex = 0;
  int endIndex = 0;
};

/// Plays a layout's timelines on a node tree at 60 frames a second times the speed: on
/// start it binds each timeline to the node of the tree whose ComExtensionData carries
/// its action tag; plays a range once or looping, pauses on a frame, plays named ranges,
/// and calls back for event key frames and on reaching the last frame. Never done: a
/// finished play only stops advancing. Timelines are retained.
/// Threads: main thread only (the action manager's update).
class ActionTimeline : public ge::Action {
 public:
  static ActionTimeline* create();
  ~ActionTimeline() override;
  virtual bool init();

  ActionTimeline* clone() const override;
  ActionTimeline* reverse() const override { return nullptr; }
  bool isDone() const override { return false; }
  void startWithTarget(ge::Node* target) override;
  void step(float delta) override;

  /// Plays the named range; an unknown name does nothing.
  virtual void play(const std::string& name, bool loop);
  virtual void gotoFrameAndPlay(int startIndex);
  virtual void gotoFrameAndPlay(int startIndex, bool loop);
  virtual void gotoFrameAndPlay(int startIndex, int endIndex, bool loop);
  virtual void gotoFrameAndPlay(int startIndex, int endIndex, int currentFrameIndex, bool loop);
  virtual void gotoFrameAndPause(int startIndex);
  virtual void pause() { playing_ = false; }
  virtual void resume() { playing_ = true; }
  virtual bool isPlaying() const { return playing_; }
  virtual void setTimeSpeed(float speed) { timeSpeed_ = speed; }
  virtual float getTimeSpeed() const { return timeSpeed_; }
  virtual void setDuration(int duration) { duration_ = duration; }
  virtual int getDuration() const { return duration_; }
  virtual int getStartFrame() const { return startFrame_; }
  virtual int getEndFrame() const { return endFrame_; }
  /// Only inside the play range; the timelines move at the next step.
  virtual void setCurrentFrame(int frameIndex);
  virtual int getCurrentFrame() const { return currentFrame_; }

  virtual void addTimeline(Timeline* timeline);
  virtual void removeTimeline(Timeline* timeline);
  virtual const ge::Vector<Timeline*>& getTimelines() const { return timelineList_; }

  /// The first info of a name stays.
  virtual void addAnimationInfo(const AnimationInfo& info);
  virtual void removeAnimationInfo(const std::string& name);
  virtual bool hasAnimationInfo(const std::string& name) const;
  /// An empty range (0, 0) named "" for an unknown name.
  virtual AnimationInfo getAnimationInfo(const std::string& name) const;

  void setFrameEventCallFunc(std::function<void(Frame*)> callback) {
    frameEventCallback_ = std::move(callback);
  }
  void clearFrameEventCallFunc() { frameEventCallback_ = nullptr; }
  void setLastFrameCallFunc(std::function<void()> callback) {
    lastFrameCallback_ = std::move(callback);
  }
  void clearLastFrameCallFunc() { lastFrameCallback_ = nullptr; }

  /// Calls the frame-event callback; used by event frames.
  virtual void emitFrameEvent(Frame* frame);
  /// The node, then its children depth first, parents before children.
  static void foreachNodeDescendant(ge::Node* parent, const std::function<void(ge::Node*)>& fn);

 protected:
  virtual void gotoFrame(int frameIndex);
  virtual void stepToFrame(int frameIndex);

  std::map<int, ge::Vector<Timeline*>> timelineMap_;
  ge::Vector<Timeline*> timelineList_;
  int duration_ = 0;
  double time_ = 0;
  float timeSpeed_ = 1.0f;
  float frameInternal_ = 1 / 60.0f;
  bool playing_ = false;
  int currentFrame_ = 0;
  int startFrame_ = 0;
  int endFrame_ = 0;
  bool loop_ = false;
  std::function<void(Frame*)> frameEventCallback_;
  std::function<void()> lastFrameCallback_;
  std::map<std::string, AnimationInfo> animationInfos_;
};

}  // namespace timeline
}  // namespace studio
