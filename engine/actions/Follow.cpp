/*
 * Scrolls a node so that another node stays mid-window. Setup turns the optional world rectangle
 * and the window size into four limits for the target's position; each step then recomputes that
 * position from the followed node and clamps it.
 */
#include "engine/actions/Follow.h"

#include <algorithm>
#include <new>

#include "engine/2d/Node.h"
#include "engine/platform/Director.h"

namespace ge {

Follow* Follow::create(Node* followedNode, const Rect& rect) {
  Follow* ret = new (std::nothrow) Follow();
  if (!ret) return nullptr;
  ret->initWithTarget(followedNode, rect);
  ret->autorelease();
  return ret;
}

bool Follow::initWithTarget(Node* followedNode, const Rect& rect) {
  // Retained before the old node is released, so passing the same node again cannot free it.
  followedNode->retain();
  if (followedNode_) followedNode_->release();
  followedNode_ = followedNode;
  worldRect_ = rect;
  boundarySet_ = !rect.equals(Rect::ZERO);
  boundaryFullyCovered_ = false;

  Size winSize = Director::getInstance()->getWinSize();
  fullScreenSize_.set(winSize.width, winSize.height);
  halfScreenSize_ = fullScreenSize_ * 0.5f;

  if (boundarySet_) {
    float x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // The limits are target positions: a world 2000 wide at x 0 in an 800-wide window gives left
    // -1200 and right 0.
    leftBoundary_ = -((x + w) - fullScreenSize_.x);
    rightBoundary_ = -x;
    topBoundary_ = -y;
    bottomBoundary_ = -((y + h) - fullScreenSize_.y);
    // A world narrower than the window crosses the limits; their midpoint centres it. Width 400 in
    // 800 gives 400 and 0, so both become 200.
    if (rightBoundary_ < leftBoundary_) {
      rightBoundary_ = leftBoundary_ = (leftBoundary_ + rightBoundary_) / 2;
    }
    if (topBoundary_ < bottomBoundary_) {
      topBoundary_ = bottomBoundary_ = (topBoundary_ + bottomBoundary_) / 2;
    }
    if (topBoundary_ == bottomBoundary_ && leftBoundary_ == rightBoundary_) {
      boundaryFullyCovered_ = true;
    }
  }
  return true;
}

Follow::~Follow() {
  if (followedNode_) followedNode_->release();
}

Follow* Follow::clone() const { return create(followedNode_, worldRect_); }
Follow* Follow::reverse() const { return clone(); }

bool Follow::isDone() const { return !followedNode_->isRunning(); }

void Follow::stop() { target_ = nullptr; }

void Follow::step(float) {
  if (!target_) return;
  if (!boundarySet_) {
    target_->setPosition(halfScreenSize_ - followedNode_->getPosition());
    return;
  }
  // With no room to scroll on either axis, the target is left where it is.
  if (boundaryFullyCovered_) return;
  Vec2 p = halfScreenSize_ - followedNode_->getPosition();
  float x = std::clamp(p.x, std::min(leftBoundary_, rightBoundary_), std::max(leftBoundary_, rightBoundary_));
  float y = std::clamp(p.y, std::min(bottomBoundary_, topBoundary_), std::max(bottomBoundary_, topBoundary_));
  target_->setPosition(x, y);
}

}  // namespace ge
