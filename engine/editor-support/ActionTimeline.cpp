/*
 * Plays key-frame animation on a node tree. startWithTarget binds timelines to nodes by action
 * tag, step turns elapsed time into a frame number, and the timelines find the key frame covering
 * it and apply it with the fraction of its span that has passed. Jumps search the key frames
 * afresh through gotoFrame, while stepToFrame walks on from the last span, so that key frames
 * passed over can still be entered. time_ and currentFrame_ describe one position and have to
 * change together.
 */
#include "engine/editor-support/ActionTimeline.h"

#include <new>

#include "engine/2d/Node.h"
#include "engine/editor-support/ComExtensionData.h"

namespace studio {
namespace timeline {

// Timeline.

Timeline* Timeline::create() {
  auto* timeline = new (std::nothrow) Timeline();
  if (timeline) timeline->autorelease();
  return timeline;
}

Timeline::~Timeline() {
  // A frame retained elsewhere can outlive the timeline, so its back pointer is cleared.
  for (Frame* frame : frames_) frame->setTimeline(nullptr);
}

void Timeline::gotoFrame(int frameIndex) {
  if (frames_.empty()) return;
  binarySearchKeyFrame(static_cast<unsigned int>(frameIndex));
  apply(static_cast<unsigned int>(frameIndex));
}

void Timeline::stepToFrame(int frameIndex) {
  if (frames_.empty()) return;
  updateCurrentKeyFrame(static_cast<unsigned int>(frameIndex));
  apply(static_cast<unsigned int>(frameIndex));
}

void Timeline::addFrame(Frame* frame) {
  if (!frame) return;
  // Appends without sorting. Both key-frame searches expect ascending frame indexes, so frames
  // have to be added in that order.
  frames_.pushBack(frame);
  frame->setTimeline(this);
}

void Timeline::insertFrame(Frame* frame, int index) {
  if (!frame || index < 0 || index > static_cast<int>(frames_.size())) return;
  frames_.insert(index, frame);
  frame->setTimeline(this);
}

void Timeline::removeFrame(Frame* frame) {
  if (!frame) return;
  frame->setTimeline(nullptr);
  // Cleared before the erase, which may drop the last reference to the frame; apply does nothing
  // until another key frame is chosen.
  if (currentKeyFrame_ == frame) currentKeyFrame_ = nullptr;
  frames_.eraseObject(frame);
}

void Timeline::setNode(ge::Node* node) {
  for (Frame* frame : frames_) frame->setNode(node);
}

Timeline* Timeline::clone() {
  Timeline* timeline = create();
  if (!timeline) return nullptr;
  timeline->setActionTag(actionTag_);
  for (Frame* frame : frames_) timeline->addFrame(frame->clone());
  return timeline;
}

void Timeline::apply(unsigned int frameIndex) {
  if (!currentKeyFrame_) return;
  // The fraction of the current span: with a key frame at 10 and a duration of 20, frame 15 gives
  // 0.25. The last key frame has a duration of 0, and the test avoids dividing by it.
  const float percent = betweenDuration_ == 0
                            ? 0.0f
                            : static_cast<float>(frameIndex - currentKeyFrameIndex_) /
                                  static_cast<float>(betweenDuration_);
  currentKeyFrame_->apply(percent);
}

void Timeline::binarySearchKeyFrame(unsigned int frameIndex) {
  const auto n = static_cast<unsigned int>(frames_.size());
  auto idx = [this](unsigned int i) { return frames_.at(i)->getFrameIndex(); };
  Frame* from = nullptr;
  Frame* to = nullptr;
  bool enter = false;
  if (frameIndex < idx(0)) {
    // Before the first key frame that frame is already the one in use, so its pointer alone can't
    // show that playback has jumped back over it. The old span start does, and must be read before
    // it is overwritten below.
    enter = currentKeyFrameIndex_ >= idx(0);
    from = to = frames_.at(0);
    fromIndex_ = toIndex_ = 0;
    currentKeyFrameIndex_ = 0;
    betweenDuration_ = idx(0);
  } else if (frameIndex >= idx(n - 1)) {
    from = to = frames_.at(n - 1);
    fromIndex_ = n - 1;
    toIndex_ = 0;
    currentKeyFrameIndex_ = idx(n - 1);
    betweenDuration_ = 0;
  } else {
    int low = 0, high = static_cast<int>(n) - 1, found = 0;
    while (low <= high) {
      const int mid = (low + high) / 2;
      // Reading mid + 1 stays in range: the target lies before the last key frame, so for the last
      // index the first test fails and the second is not evaluated. With keys at 0, 10, 20 and 30,
      // frame 12 is found at once at index 1.
      if (idx(mid) <= frameIndex && frameIndex < idx(mid + 1)) {
        found = mid;
        break;
      }
      if (idx(mid) > frameIndex)
        high = mid - 1;
      else
        low = mid + 1;
    }
    fromIndex_ = static_cast<unsigned int>(found);
    toIndex_ = n > 1 ? fromIndex_ + 1 : fromIndex_;
    from = frames_.at(fromIndex_);
    to = frames_.at(toIndex_);
    // The counterpart of the case above: arriving at the first key frame from before it also
    // counts as entering.
    enter = found == 0 && currentKeyFrameIndex_ < from->getFrameIndex();
    currentKeyFrameIndex_ = from->getFrameIndex();
    betweenDuration_ = to->getFrameIndex() - from->getFrameIndex();
  }
  // Jumps within one span skip onEnter and leave only the apply to be done.
  if (enter || currentKeyFrame_ != from) {
    currentKeyFrame_ = from;
    currentKeyFrame_->onEnter(to, static_cast<int>(frameIndex));
  }
}

void Timeline::updateCurrentKeyFrame(unsigned int frameIndex) {
  // Still inside the current span, so the key frame stays. A span starting at 10 with duration 20
  // covers frames 10 to 29; a duration of 0 covers none.
  if (currentKeyFrameIndex_ <= frameIndex && frameIndex < currentKeyFrameIndex_ + betweenDuration_)
    return;
  const auto n = static_cast<unsigned int>(frames_.size());
  Frame* first = frames_.at(0);
  if (frameIndex < first->getFrameIndex()) {
    currentKeyFrameIndex_ = 0;
    betweenDuration_ = first->getFrameIndex();
    currentKeyFrame_ = first;
    currentKeyFrame_->onEnter(first, static_cast<int>(frameIndex));
    return;
  }
  const unsigned int last = frames_.at(n - 1)->getFrameIndex();
  if (frameIndex >= last) {
    // Beyond the end the walk aims for the last key frame, and once that is reached nothing more
    // is entered. Only this method's copy of the index changes.
    frameIndex = last;
    if (currentKeyFrameIndex_ >= frameIndex) return;
  }
  Frame* from = nullptr;
  Frame* to = nullptr;
  // Each key frame is visited at most once per step; frames out of order end the walk.
  for (unsigned int visited = 0; visited <= n; ++visited) {
    // Continues at the key frame after the current one, wrapping to the first. With keys at 0, 10
    // and 20, a step from frame 5 to 25 aims for 20: key 10 is passed, then key 20 matches and
    // ends the walk.
    fromIndex_ = toIndex_ < n ? toIndex_ : 0;
    from = frames_.at(fromIndex_);
    currentKeyFrameIndex_ = from->getFrameIndex();
    toIndex_ = fromIndex_ + 1 < n ? fromIndex_ + 1 : 0;
    to = frames_.at(toIndex_);
    if (frameIndex == from->getFrameIndex() ||
        (from->getFrameIndex() < frameIndex && frameIndex < to->getFrameIndex()))
      break;
    // A passed key frame is entered with its own index, not the index playback is heading for.
    if (from->isEnterWhenPassed()) from->onEnter(to, static_cast<int>(from->getFrameIndex()));
  }
  // The frame after the last one wrapped to the first; keeping it would make the unsigned
  // subtraction below wrap to a huge duration.
  if (fromIndex_ == n - 1) to = from;
  betweenDuration_ = to->getFrameIndex() - from->getFrameIndex();
  currentKeyFrame_ = from;
  currentKeyFrame_->onEnter(to, static_cast<int>(frameIndex));
}

// ActionTimeline.

ActionTimeline* ActionTimeline::create() {
  auto* action = new (std::nothrow) ActionTimeline();
  if (action && action->init()) {
    action->autorelease();
    return action;
  }
  delete action;
  return nullptr;
}

ActionTimeline::~ActionTimeline() {
  // Timelines retained elsewhere must not keep a pointer to the destroyed action.
  for (Timeline* timeline : timelineList_) timeline->setActionTimeline(nullptr);
}

bool ActionTimeline::init() { return true; }

void ActionTimeline::play(const std::string& name, bool loop) {
  auto it = animationInfos_.find(name);
  // An unknown name changes nothing, so whatever is playing goes on.
  if (it != animationInfos_.end())
    gotoFrameAndPlay(it->second.startIndex, it->second.endIndex, loop);
}

void ActionTimeline::gotoFrameAndPlay(int startIndex) { gotoFrameAndPlay(startIndex, true); }

void ActionTimeline::gotoFrameAndPlay(int startIndex, bool loop) {
  gotoFrameAndPlay(startIndex, duration_, loop);
}

void ActionTimeline::gotoFrameAndPlay(int startIndex, int endIndex, bool loop) {
  gotoFrameAndPlay(startIndex, endIndex, startIndex, loop);
}

void ActionTimeline::gotoFrameAndPlay(int startIndex, int endIndex, int currentFrameIndex,
                                      bool loop) {
  startFrame_ = startIndex;
  endFrame_ = endIndex;
  currentFrame_ = currentFrameIndex;
  loop_ = loop;
  // step works out the frame from time_, so the time has to match the new frame or the next step
  // would jump back.
  time_ = static_cast<double>(currentFrame_ * frameInternal_);
  resume();
  gotoFrame(currentFrame_);
}

void ActionTimeline::gotoFrameAndPause(int startIndex) {
  startFrame_ = currentFrame_ = startIndex;
  time_ = static_cast<double>(currentFrame_ * frameInternal_);
  pause();
  gotoFrame(currentFrame_);
}

// Moves the position without applying it; the nodes follow when the next step runs.
void ActionTimeline::setCurrentFrame(int frameIndex) {
  if (frameIndex < startFrame_ || frameIndex > endFrame_) return;
  currentFrame_ = frameIndex;
  time_ = static_cast<double>(currentFrame_ * frameInternal_);
}

ActionTimeline* ActionTimeline::clone() const {
  // The copy gets its own timelines but not the target, play position or callbacks.
  ActionTimeline* copy = create();
  if (!copy) return nullptr;
  copy->setDuration(duration_);
  copy->setTimeSpeed(timeSpeed_);
  for (const auto& entry : timelineMap_) {
    for (Timeline* timeline : entry.second) copy->addTimeline(timeline->clone());
  }
  for (const auto& entry : animationInfos_) copy->addAnimationInfo(entry.second);
  return copy;
}

void ActionTimeline::step(float delta) {
  if (!playing_ || timelineMap_.empty() || duration_ == 0) return;
  time_ += static_cast<double>(delta * timeSpeed_);
  const float endTime = static_cast<float>(endFrame_) * frameInternal_;
  const auto endOffset = static_cast<float>(time_ - endTime);
  // The end frame lasts one frame time before playback finishes. With a frame time of 0.1 and end
  // frame 10, time 0.55 gives frame 5, 1.05 gives frame 10 with the callback, and 1.2 goes on to
  // the code below.
  if (endOffset < frameInternal_) {
    // At or past the end frame's time is the end frame, whatever the division rounds to.
    currentFrame_ = endOffset >= 0 ? endFrame_ : static_cast<int>(time_ / frameInternal_);
    stepToFrame(currentFrame_);
    if (endOffset >= 0 && lastFrameCallback_) lastFrameCallback_();
    return;
  }
  playing_ = loop_;
  if (loop_) {
    // Restarts exactly at the start frame; time beyond the end is dropped, not carried into the
    // next round.
    gotoFrameAndPlay(startFrame_, endFrame_, true);
    return;
  }
  time_ = endTime;
  // The end frame was already reached, so it is neither applied nor reported here. A large delta
  // that jumps over its whole frame time, such as 0.95 to 1.2 above, gets past this test.
  if (currentFrame_ == endFrame_) return;
  currentFrame_ = endFrame_;
  stepToFrame(endFrame_);
  if (lastFrameCallback_) lastFrameCallback_();
}

void ActionTimeline::foreachNodeDescendant(ge::Node* parent,
                                           const std::function<void(ge::Node*)>& fn) {
  if (!parent) return;
  fn(parent);
  // Parents come before their children. fn must not add or remove children, since the list is
  // being iterated.
  for (ge::Node* child : parent->getChildren()) foreachNodeDescendant(child, fn);
}

void ActionTimeline::startWithTarget(ge::Node* target) {
  ge::Action::startWithTarget(target);
  if (!target) return;
  setTag(target->getTag());
  foreachNodeDescendant(target, [this](ge::Node* node) {
    auto* data = dynamic_cast<ComExtensionData*>(node->getComponent(ComExtensionData::kName));
    if (!data) return;
    // The tag in the node's extension data is the key that joins it to its timelines; nodes
    // without that data or a matching tag are skipped. Timelines added later get no node until
    // this runs again.
    auto it = timelineMap_.find(data->getActionTag());
    if (it == timelineMap_.end()) return;
    for (Timeline* timeline : it->second) timeline->setNode(node);
  });
}

void ActionTimeline::addTimeline(Timeline* timeline) {
  if (!timeline) return;
  // The map finds timelines by tag and the list drives playback, so both must hold the same ones.
  // The key is the tag at this moment: if it changes later, removeTimeline looks under the wrong
  // key.
  ge::Vector<Timeline*>& tagged = timelineMap_[timeline->getActionTag()];
  if (tagged.contains(timeline)) return;
  timelineList_.pushBack(timeline);
  tagged.pushBack(timeline);
  timeline->setActionTimeline(this);
}

void ActionTimeline::removeTimeline(Timeline* timeline) {
  if (!timeline) return;
  auto it = timelineMap_.find(timeline->getActionTag());
  if (it == timelineMap_.end() || !it->second.contains(timeline)) return;
  timeline->setActionTimeline(nullptr);
  // Keeps the timeline alive until it has been erased from both containers; the release below may
  // then destroy it.
  timeline->retain();
  it->second.eraseObject(timeline);
  timelineList_.eraseObject(timeline);
  timeline->release();
}

void ActionTimeline::addAnimationInfo(const AnimationInfo& info) {
  // emplace keeps an existing entry, so a second animation of the same name is ignored; remove the
  // first to replace it.
  animationInfos_.emplace(info.name, info);
}

void ActionTimeline::removeAnimationInfo(const std::string& name) { animationInfos_.erase(name); }

bool ActionTimeline::hasAnimationInfo(const std::string& name) const {
  return animationInfos_.count(name) != 0;
}

AnimationInfo ActionTimeline::getAnimationInfo(const std::string& name) const {
  auto it = animationInfos_.find(name);
  // An unknown name gives a default AnimationInfo; hasAnimationInfo tells the two cases apart.
  return it == animationInfos_.end() ? AnimationInfo() : it->second;
}

void ActionTimeline::emitFrameEvent(Frame* frame) {
  if (frameEventCallback_) frameEventCallback_(frame);
}

void ActionTimeline::gotoFrame(int frameIndex) {
  // Without a target no timeline is moved, but the callers have already stored frame and time, so
  // a start position can be set before the action runs.
  if (!target_) return;
  for (Timeline* timeline : timelineList_) timeline->gotoFrame(frameIndex);
}

void ActionTimeline::stepToFrame(int frameIndex) {
  for (Timeline* timeline : timelineList_) timeline->stepToFrame(frameIndex);
}

}  // namespace timeline
}  // namespace studio
