/*
 * Fills a small texture with opaque red and shows length and height purely by scaling the sprite,
 * so progress changes never touch the pixels.
 */
#include "public/kyui/KyProgress.h"

#include <algorithm>
#include <vector>

#include "engine/renderer/Texture2D.h"

namespace KyUI {
namespace {

constexpr int kBarHeight = 4;

}  // namespace

KyProgress* KyProgress::create() {
  std::vector<unsigned char> red(kBarWidth * kBarHeight * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i] = 255;
    red[i + 3] = 255;
  }
  auto* texture = new ge::Texture2D();
  auto* bar = new KyProgress();
  const bool made =
      texture->initWithData(red.data(), static_cast<ssize_t>(red.size()),
                            ge::Texture2D::PixelFormat::RGBA8888, kBarWidth, kBarHeight,
                            ge::Size(kBarWidth, kBarHeight)) &&
      bar->initWithTexture(texture);
  texture->release();  // the sprite holds it
  if (!made) {
    // The bar has not been autoreleased yet, so it is deleted directly.
    delete bar;
    return nullptr;
  }
  bar->setAnchorPoint(ge::Vec2(0, 0.5f));
  bar->autorelease();
  return bar;
}

void KyProgress::setSize(float fullWidth, float height) {
  fullWidth_ = fullWidth;
  // Only the vertical scale changes here; a new full width shows at the next setPercent.
  setScaleY(height / kBarHeight);
}

void KyProgress::setPercent(float fraction) {
  // With a full width of 220, a fraction of 0.5 gives 110 / 22, a scale of 5.
  setScaleX(std::min(std::max(fraction, 0.0f), 1.0f) * fullWidth_ / kBarWidth);
}

}  // namespace KyUI
