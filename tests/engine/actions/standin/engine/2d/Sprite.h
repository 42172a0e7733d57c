#pragma once
// Test stand-in, used only while the tree has no sprite classes: a node that shows one
// sprite frame and can be flipped.
#include "engine/2d/Node.h"
#include "engine/2d/SpriteFrame.h"

namespace ge {

class Sprite : public Node {
 public:
  static Sprite* create() {
    auto* s = new Sprite();
    s->autorelease();
    return s;
  }
  ~Sprite() override {
    if (frame_) frame_->release();
  }
  virtual void setSpriteFrame(SpriteFrame* frame) {
    if (frame) frame->retain();
    if (frame_) frame_->release();
    frame_ = frame;
  }
  virtual SpriteFrame* getSpriteFrame() const { return frame_; }
  void setFlippedX(bool x) { flippedX_ = x; }
  bool isFlippedX() const { return flippedX_; }
  void setFlippedY(bool y) { flippedY_ = y; }
  bool isFlippedY() const { return flippedY_; }

 private:
  SpriteFrame* frame_ = nullptr;
  bool flippedX_ = false;
  bool flippedY_ = false;
};

}  // namespace ge
