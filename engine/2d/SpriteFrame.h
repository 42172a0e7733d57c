#pragma once
#include <string>

#include "engine/base/Clonable.h"
#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

class Texture2D;

/// A piece of a texture: the rectangle a sprite shows, whether it is stored turned by 90
/// degrees, and where the trimmed rectangle sits inside the untrimmed image. Every value
/// is kept in pixels and in points (pixels / the director's content scale factor at the
/// moment of the set). Main thread only.
class SpriteFrame : public Ref, public Clonable {
 public:
  /// Each returns a new autoreleased frame.
  static SpriteFrame* create(const std::string& filename, const Rect& rect);
  static SpriteFrame* create(const std::string& filename, const Rect& rect, bool rotated,
                             const Vec2& offset, const Size& originalSize);
  static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rect);
  static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rect, bool rotated,
                                        const Vec2& offset, const Size& originalSize);

  ~SpriteFrame() override;
  /// A new autoreleased frame with the same values, sharing the texture object.
  SpriteFrame* clone() const override;

  /// rect is in points; the untrimmed size becomes the rectangle's size.
  bool initWithTexture(Texture2D* texture, const Rect& rect);
  bool initWithTextureFilename(const std::string& filename, const Rect& rect);
  /// All values in pixels; the texture is retained when not null.
  bool initWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                       const Size& originalSize);
  bool initWithTextureFilename(const std::string& filename, const Rect& rect, bool rotated,
                               const Vec2& offset, const Size& originalSize);

  /// The held texture; else the texture cache's texture of the file name (not kept, so
  /// each call asks the cache again); else null.
  Texture2D* getTexture();
  void setTexture(Texture2D* texture);

  const Rect& getRect() const { return rect_; }
  void setRect(const Rect& rect);
  const Rect& getRectInPixels() const { return rectInPixels_; }
  void setRectInPixels(const Rect& rectInPixels);
  bool isRotated() const { return rotated_; }
  void setRotated(bool rotated) { rotated_ = rotated; }
  const Vec2& getOffset() const { return offset_; }
  void setOffset(const Vec2& offset);
  const Vec2& getOffsetInPixels() const { return offsetInPixels_; }
  void setOffsetInPixels(const Vec2& offsetInPixels);
  const Size& getOriginalSize() const { return originalSize_; }
  void setOriginalSize(const Size& size);
  const Size& getOriginalSizeInPixels() const { return originalSizeInPixels_; }
  void setOriginalSizeInPixels(const Size& sizeInPixels);
  const std::string& getTextureFilename() const { return textureFilename_; }

  SpriteFrame(const SpriteFrame&) = delete;
  SpriteFrame& operator=(const SpriteFrame&) = delete;

 protected:
  SpriteFrame() = default;

  Vec2 offset_;
  Size originalSize_;
  Rect rectInPixels_;
  bool rotated_ = false;
  Rect rect_;
  Vec2 offsetInPixels_;
  Size originalSizeInPixels_;
  Texture2D* texture_ = nullptr;
  std::string textureFilename_;
};

/// The director's content scale factor, 1 without a director.
float currentContentScaleFactor();

}  // namespace ge
