#pragma once
#include "engine/2d/Sprite.h"

namespace ge {

/// One letter of an atlas label handed out by Label::getLetter. It draws nothing itself:
/// moving, scaling or tinting it rewrites its quad in the label's page atlas, which the
/// label draws. Main thread only.
class LabelLetter : public Sprite {
 public:
  /// An empty letter (a glyph without bitmap); autoreleased.
  static LabelLetter* create();
  /// A letter on that part of the texture, invisible by itself; autoreleased, or null.
  static LabelLetter* createWithTexture(Texture2D* texture, const Rect& rect, bool rotated = false);

  void updateTransform() override;
  void updateColor() override;
  void draw(Renderer*, const Mat4&, uint32_t) override {}

 protected:
  LabelLetter() = default;
};

}  // namespace ge
