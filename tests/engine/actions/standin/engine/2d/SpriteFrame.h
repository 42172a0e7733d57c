#pragma once
// Test stand-in, used only while the tree has no sprite classes: the part of the sprite
// frame that the sprite actions touch.
#include "engine/base/Clonable.h"
#include "engine/base/Ref.h"

namespace ge {

class SpriteFrame : public Ref, public Clonable {
 public:
  static SpriteFrame* create() {
    auto* f = new SpriteFrame();
    f->autorelease();
    return f;
  }
  SpriteFrame* clone() const override { return create(); }
};

}  // namespace ge
