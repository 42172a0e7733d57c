/*
 * Describes a region of a texture and keeps its geometry in pixels and in points at once. The
 * two-argument factories and init methods take points, convert them and pass them to the longer
 * overloads, which take pixels. The setters store the value they are given and derive its
 * counterpart from the current content scale factor. A frame either holds a retained texture or
 * has a file name that getTexture looks up on demand.
 */
#include "engine/2d/SpriteFrame.h"

#include "engine/platform/Director.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

// Must not be zero, because the setters that take pixels divide by it.
float currentContentScaleFactor() {
  return Director::exists() ? Director::getInstance()->getContentScaleFactor() : 1.0f;
}

namespace {
Rect scaled(const Rect& r, float f) {
  return Rect(r.origin.x * f, r.origin.y * f, r.size.width * f, r.size.height * f);
}
}  // namespace

SpriteFrame* SpriteFrame::create(const std::string& filename, const Rect& rect) {
  auto* frame = new SpriteFrame();
  frame->initWithTextureFilename(filename, rect);
  frame->autorelease();
  return frame;
}

SpriteFrame* SpriteFrame::create(const std::string& filename, const Rect& rect, bool rotated,
                                 const Vec2& offset, const Size& originalSize) {
  auto* frame = new SpriteFrame();
  frame->initWithTextureFilename(filename, rect, rotated, offset, originalSize);
  frame->autorelease();
  return frame;
}

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect) {
  auto* frame = new SpriteFrame();
  frame->initWithTexture(texture, rect);
  frame->autorelease();
  return frame;
}

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated,
                                            const Vec2& offset, const Size& originalSize) {
  auto* frame = new SpriteFrame();
  frame->initWithTexture(texture, rect, rotated, offset, originalSize);
  frame->autorelease();
  return frame;
}

SpriteFrame::~SpriteFrame() {
  if (texture_) texture_->release();
}

// Points are not copied but worked out again from the pixels, so they follow the scale factor in
// force when the clone is made.
SpriteFrame* SpriteFrame::clone() const {
  auto* copy = new SpriteFrame();
  copy->initWithTextureFilename(textureFilename_, rectInPixels_, rotated_, offsetInPixels_,
                                originalSizeInPixels_);
  // Has to follow the init call, which resets the texture to null.
  copy->setTexture(texture_);
  copy->autorelease();
  return copy;
}

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rect) {
  // At a scale factor of 2, a 50 x 40 rectangle at (10,10) becomes 100 x 80 at (20,20);
  // setRectInPixels then derives the points from that again.
  const Rect pixels = scaled(rect, currentContentScaleFactor());
  return initWithTexture(texture, pixels, false, Vec2::ZERO, pixels.size);
}

bool SpriteFrame::initWithTextureFilename(const std::string& filename, const Rect& rect) {
  const Rect pixels = scaled(rect, currentContentScaleFactor());
  return initWithTextureFilename(filename, pixels, false, Vec2::ZERO, pixels.size);
}

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated,
                                  const Vec2& offset, const Size& originalSize) {
  // Retain comes before release so that passing the texture already held cannot destroy it in
  // between.
  if (texture) texture->retain();
  if (texture_) texture_->release();
  texture_ = texture;
  rotated_ = rotated;
  setRectInPixels(rect);
  setOffsetInPixels(offset);
  setOriginalSizeInPixels(originalSize);
  return true;
}

// Loads nothing: it drops any held texture and stores the name for getTexture to use later.
bool SpriteFrame::initWithTextureFilename(const std::string& filename, const Rect& rect,
                                          bool rotated, const Vec2& offset,
                                          const Size& originalSize) {
  if (texture_) texture_->release();
  texture_ = nullptr;
  textureFilename_ = filename;
  rotated_ = rotated;
  setRectInPixels(rect);
  setOffsetInPixels(offset);
  setOriginalSizeInPixels(originalSize);
  return true;
}

Texture2D* SpriteFrame::getTexture() {
  // A held texture takes precedence over the file name, so a frame with both does not ask the
  // cache.
  if (texture_) return texture_;
  if (!textureFilename_.empty()) {
    TextureCache* cache = TextureCache::getInstance();
    return cache ? cache->addImage(textureFilename_) : nullptr;
  }
  return nullptr;
}

// Null is allowed and drops the held texture; getTexture then falls back to the file name, if
// there is one.
void SpriteFrame::setTexture(Texture2D* texture) {
  if (texture_ == texture) return;
  if (texture) texture->retain();
  if (texture_) texture_->release();
  texture_ = texture;
}

// A later change of the scale factor does not reach the stored pixels; they keep the factor used
// here.
void SpriteFrame::setRect(const Rect& rect) {
  rect_ = rect;
  rectInPixels_ = scaled(rect, currentContentScaleFactor());
}

void SpriteFrame::setRectInPixels(const Rect& rectInPixels) {
  rectInPixels_ = rectInPixels;
  rect_ = scaled(rectInPixels, 1.0f / currentContentScaleFactor());
}

void SpriteFrame::setOffset(const Vec2& offset) {
  offset_ = offset;
  // At a factor of 2, an offset of (3,-1) points is stored as (6,-2) pixels.
  offsetInPixels_ = offset * currentContentScaleFactor();
}

void SpriteFrame::setOffsetInPixels(const Vec2& offsetInPixels) {
  offsetInPixels_ = offsetInPixels;
  offset_ = offsetInPixels / currentContentScaleFactor();
}

void SpriteFrame::setOriginalSize(const Size& size) {
  originalSize_ = size;
  originalSizeInPixels_ = size * currentContentScaleFactor();
}

void SpriteFrame::setOriginalSizeInPixels(const Size& sizeInPixels) {
  originalSizeInPixels_ = sizeInPixels;
  // At a factor of 2, 64 x 32 pixels give 32 x 16 points.
  originalSize_ = sizeInPixels / currentContentScaleFactor();
}

}  // namespace ge
