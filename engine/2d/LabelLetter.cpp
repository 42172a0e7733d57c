/*
 * Keeps the quad of one label letter in step with its node and copies it to the texture atlas.
 * Transform changes rewrite the corner positions and colour changes the corner colours; both go
 * into the same quad_, which is then stored at atlasIndex_. A letter with no atlas or a negative
 * index pushes nothing.
 */
#include "engine/2d/LabelLetter.h"

#include <utility>

#include "engine/renderer/TextureAtlas.h"

namespace ge {

LabelLetter* LabelLetter::create() {
  auto* letter = new LabelLetter();
  if (!letter->init()) {
    letter->release();
    return nullptr;
  }
  letter->autorelease();
  return letter;
}

LabelLetter* LabelLetter::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated) {
  auto* letter = new LabelLetter();
  if (texture == nullptr || !letter->initWithTexture(texture, rect, rotated)) {
    letter->release();
    return nullptr;
  }
  letter->setVisible(false);
  letter->autorelease();
  return letter;
}

void LabelLetter::updateTransform() {
  if (!isDirty()) {
    Node::updateTransform();
    return;
  }
  // The quad is written whatever the visibility: the letter is invisible by design and
  // its quad is what the label shows.
  transformToBatch_ = getNodeToParentTransform();
  float x1 = offsetPosition_.x, y1 = offsetPosition_.y;
  float x2 = x1 + rect_.size.width, y2 = y1 + rect_.size.height;
  // Swapping the edges while the texture coordinates stay put mirrors the image: with x1 = 0 and
  // x2 = 10, bl is placed at 10 and br at 0.
  if (flippedX_) std::swap(x1, x2);
  if (flippedY_) std::swap(y1, y2);
  const float* m = transformToBatch_.m;
  const float x = m[12], y = m[13];
  const float cr = m[0], sr = m[1], cr2 = m[5], sr2 = -m[4];
  const float z = positionZ_;
  quad_.bl.vertices = Vec3(x1 * cr - y1 * sr2 + x, x1 * sr + y1 * cr2 + y, z);
  quad_.br.vertices = Vec3(x2 * cr - y1 * sr2 + x, x2 * sr + y1 * cr2 + y, z);
  quad_.tr.vertices = Vec3(x2 * cr - y2 * sr2 + x, x2 * sr + y2 * cr2 + y, z);
  quad_.tl.vertices = Vec3(x1 * cr - y2 * sr2 + x, x1 * sr + y2 * cr2 + y, z);
  if (textureAtlas_ != nullptr && atlasIndex_ >= 0) textureAtlas_->updateQuad(&quad_, atlasIndex_);
  recursiveDirty_ = false;
  setDirty(false);
  Node::updateTransform();
}

void LabelLetter::updateColor() {
  if (textureAtlas_ == nullptr) return;
  Color4B color(displayedColor_.r, displayedColor_.g, displayedColor_.b, displayedOpacity_);
  // Multiplies the opacity into the colour: red 200 at opacity 128 gives 200 * 128 / 255 = 100.39,
  // cut to 100.
  if (opacityModifyRGB_) {
    const float k = displayedOpacity_ / 255.0f;
    color.r = static_cast<uint8_t>(color.r * k);
    color.g = static_cast<uint8_t>(color.g * k);
    color.b = static_cast<uint8_t>(color.b * k);
  }
  quad_.bl.colors = quad_.br.colors = quad_.tl.colors = quad_.tr.colors = color;
  if (atlasIndex_ >= 0) textureAtlas_->updateQuad(&quad_, atlasIndex_);
}

}  // namespace ge
