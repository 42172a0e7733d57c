/*
 * Builds three text labels over one shared glyph texture and keeps either all of them or none.
 * rebuild() saves the current texts, drops the old labels with their cached texture, makes the
 * strip again and places new labels; draw() only changes texts and visits the labels. Each label
 * holds one retained reference, which release() gives back, also from the destructor.
 */
#include "engine/2d/StatsLabels.h"

#include <string>

#include "engine/2d/LabelAtlas.h"
#include "engine/2d/StatsDigitsImage.h"
#include "engine/platform/Director.h"
#include "engine/math/Mat4.h"
#include "engine/platform/Image.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {
namespace {

Texture2D* makeGlyphTexture(TextureCache* cache) {
  // The strip is white and alpha only: 16 bits a texel are plenty.
  const Texture2D::PixelFormat saved = Texture2D::getDefaultAlphaPixelFormat();
  // The default format is a static setting of Texture2D, so it is changed for this one image and
  // put back below on success and failure alike.
  Texture2D::setDefaultAlphaPixelFormat(Texture2D::PixelFormat::RGBA4444);
  Texture2D* texture = nullptr;
  auto* image = new Image();
  if (image->initWithImageData(kStatsDigitsPng, static_cast<ssize_t>(kStatsDigitsPngSize)))
    texture = cache->addImage(image, StatsLabels::kTextureKey);
  image->release();
  Texture2D::setDefaultAlphaPixelFormat(saved);
  return texture;
}

// The caller gets one reference to release, or null when the label cannot be initialised.
LabelAtlas* makeLabel(const std::string& text, Texture2D* texture, float scale) {
  auto* label = LabelAtlas::create();
  label->setIgnoreContentScaleFactor(true);
  if (!label->initWithString(text, texture, kStatsGlyphWidth, kStatsGlyphHeight,
                             kStatsFirstChar))
    return nullptr;
  label->setScale(scale);
  label->retain();
  return label;
}

std::string textOf(const LabelAtlas* label, const char* fallback) {
  return label ? label->getString() : fallback;
}

}  // namespace

StatsLabels::~StatsLabels() { release(); }

void StatsLabels::rebuild() {
  // The texts are copied first because release() nulls the label pointers.
  const std::string fps = textOf(fps_, "00.0");
  const std::string calls = textOf(calls_, "000");
  const std::string verts = textOf(verts_, "00000");
  TextureCache* cache = linkedTextureCache();
  if (fps_ || calls_ || verts_) {
    release();
    if (cache) cache->removeTextureForKey(kTextureKey);
  }
  if (!cache) return;
  Texture2D* texture = makeGlyphTexture(cache);
  if (!texture) return;

  Director* director = Director::getInstance();
  const float csf = director->getContentScaleFactor();
  fps_ = makeLabel(fps, texture, 1.0f / csf);
  calls_ = makeLabel(calls, texture, 1.0f / csf);
  verts_ = makeLabel(verts, texture, 1.0f / csf);
  // One missing label drops the others too, so draw() finds three labels or does nothing.
  if (!fps_ || !calls_ || !verts_) {
    release();
    return;
  }
  // Rows are 22 pixels apart, cut to a whole unit: a scale factor of 2 gives 11, and 4 gives 5.
  const int step = static_cast<int>(22 / csf);
  const Vec2 origin = director->getVisibleOrigin();
  verts_->setPosition(Vec2(0, static_cast<float>(2 * step)) + origin);
  calls_->setPosition(Vec2(0, static_cast<float>(step)) + origin);
  fps_->setPosition(origin);
}

void StatsLabels::draw(Renderer* renderer, const char* fps, const char* calls,
                       const char* verts) {
  if (!fps_ || !calls_ || !verts_) return;
  if (fps) fps_->setString(fps);
  if (calls) calls_->setString(calls);
  if (verts) verts_->setString(verts);
  for (LabelAtlas* label : {verts_, calls_, fps_}) label->visit(renderer, Mat4::IDENTITY, 0);
}

void StatsLabels::release() {
  for (LabelAtlas** label : {&fps_, &calls_, &verts_}) {
    if (*label) (*label)->release();
    *label = nullptr;
  }
}

}  // namespace ge
