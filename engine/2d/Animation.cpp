/*
 * Builds reference-counted animations from sprite frames, each wrapped in an entry with its own
 * length in delay units. The factories construct, initialise and autorelease, so a caller that
 * keeps the result must retain it. The initialisers and add methods grow the frame list and the
 * running total of delay units together, and the duration is derived from that total.
 */
#include "engine/2d/Animation.h"

#include "engine/2d/SpriteFrame.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

AnimationFrame* AnimationFrame::create(SpriteFrame* spriteFrame, float delayUnits,
                                       const ValueMap& userInfo) {
  auto* frame = new AnimationFrame();
  frame->initWithSpriteFrame(spriteFrame, delayUnits, userInfo);
  frame->autorelease();
  return frame;
}

AnimationFrame::~AnimationFrame() {
  if (spriteFrame_) spriteFrame_->release();
}

bool AnimationFrame::initWithSpriteFrame(SpriteFrame* spriteFrame, float delayUnits,
                                         const ValueMap& userInfo) {
  setSpriteFrame(spriteFrame);
  delayUnits_ = delayUnits;
  // Skips the copy when the caller passes this entry's own map.
  if (&userInfo != &userInfo_) userInfo_ = userInfo;
  return true;
}

void AnimationFrame::setSpriteFrame(SpriteFrame* frame) {
  // Retaining first matters when the same frame is set again: releasing first could destroy it
  // while it is still needed.
  if (frame) frame->retain();
  if (spriteFrame_) spriteFrame_->release();
  spriteFrame_ = frame;
}

AnimationFrame* AnimationFrame::clone() const {
  auto* copy = new AnimationFrame();
  // The sprite frame is cloned as well, so changing the copy's frame leaves the original alone; a
  // missing one stays null.
  copy->initWithSpriteFrame(spriteFrame_ ? spriteFrame_->clone() : nullptr, delayUnits_, userInfo_);
  copy->autorelease();
  return copy;
}

Animation* Animation::create() {
  auto* animation = new Animation();
  animation->init();
  animation->autorelease();
  return animation;
}

Animation* Animation::createWithSpriteFrames(const Vector<SpriteFrame*>& frames, float delay,
                                             unsigned int loops) {
  auto* animation = new Animation();
  animation->initWithSpriteFrames(frames, delay, loops);
  animation->autorelease();
  return animation;
}

Animation* Animation::create(const Vector<AnimationFrame*>& frames, float delayPerUnit,
                             unsigned int loops) {
  auto* animation = new Animation();
  animation->initWithAnimationFrames(frames, delayPerUnit, loops);
  animation->autorelease();
  return animation;
}

Animation::~Animation() = default;

bool Animation::init() {
  // An animation made empty plays once, in place of the member default of 0 loops.
  loops_ = 1;
  delayPerUnit_ = 0.0f;
  return true;
}

bool Animation::initWithSpriteFrames(const Vector<SpriteFrame*>& frames, float delay,
                                     unsigned int loops) {
  delayPerUnit_ = delay;
  loops_ = loops;
  for (SpriteFrame* frame : frames) {
    frames_.pushBack(AnimationFrame::create(frame, 1.0f, ValueMap()));
    // Every sprite frame counts as one unit, so `delay` is the seconds per frame: 5 frames at 0.2
    // last 1 second.
    totalDelayUnits_ += 1.0f;
  }
  return true;
}

bool Animation::initWithAnimationFrames(const Vector<AnimationFrame*>& frames,
                                        float delayPerUnit, unsigned int loops) {
  delayPerUnit_ = delayPerUnit;
  loops_ = loops;
  setFrames(frames);
  // setFrames swaps only the list, so the total is summed here. Entries of 1, 2 and 1 units at 0.1
  // seconds per unit give 4 units and 0.4 seconds. The sum adds to the current total, so this
  // expects a fresh object.
  for (AnimationFrame* frame : frames) totalDelayUnits_ += frame->getDelayUnits();
  return true;
}

void Animation::setFrames(const Vector<AnimationFrame*>& frames) {
  if (&frames == &frames_) return;
  frames_ = frames;
}

void Animation::addSpriteFrame(SpriteFrame* frame) {
  frames_.pushBack(AnimationFrame::create(frame, 1.0f, ValueMap()));
  // Keeps the total in step with the list; the pass grows by one delayPerUnit_.
  totalDelayUnits_ += 1.0f;
}

void Animation::addSpriteFrameWithFile(const std::string& filename) {
  TextureCache* cache = TextureCache::getInstance();
  Texture2D* texture = cache ? cache->addImage(filename) : nullptr;
  if (!texture) return;
  // The rectangle starts at the origin and has the texture's content size, so the frame shows the
  // whole image.
  addSpriteFrame(SpriteFrame::createWithTexture(texture, Rect(Vec2::ZERO, texture->getContentSize())));
}

void Animation::addSpriteFrameWithTexture(Texture2D* texture, const Rect& rect) {
  addSpriteFrame(SpriteFrame::createWithTexture(texture, rect));
}

Animation* Animation::clone() const {
  auto* copy = new Animation();
  // Only the list is copied. Both animations point at the same entries, so editing an entry's
  // sprite frame or user info shows in both, while adding a frame to one does not affect the
  // other.
  copy->initWithAnimationFrames(frames_, delayPerUnit_, loops_);
  // The initialiser has no parameter for this flag, so it is carried over separately.
  copy->setRestoreOriginalFrame(restoreOriginalFrame_);
  copy->autorelease();
  return copy;
}

}  // namespace ge
