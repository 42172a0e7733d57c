#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/platform/PixelFormat.h"
#include "engine/renderer/TexturePixelConverters.h"

namespace ge {

struct FontDefinition;
class GLProgram;
class Image;
class SpriteFrame;
class TextPages;
class Vec2;

/// The engine's OpenGL 2D texture: one GL name, its pixel format, size, the part that
/// holds the image, premultiplied alpha, mipmaps and the program that draws it.
/// Main thread only (the pixel-format table and the converters may be used from any thread).
class Texture2D : public Ref, public TexturePixelConverters {
 public:
  /// The image code's pixel formats and their GL description.
  using PixelFormat = ge::PixelFormat;
  using PixelFormatInfo = ge::PixelFormatInfo;
  using PixelFormatInfoMap = ge::PixelFormatInfoMap;

  /// Minification filter, magnification filter, wrap S, wrap T (GL enums).
  struct TexParams {
    unsigned int minFilter;
    unsigned int magFilter;
    unsigned int wrapS;
    unsigned int wrapT;
  };

  /// The 12 uploadable formats (ge::pixelFormatInfoMap); any thread.
  static const PixelFormatInfoMap& getPixelFormatInfoMap() { return pixelFormatInfoMap(); }
  /// The format's row, or null when it has none (PVRTC, ETC, ATC, NONE, AUTO).
  static const PixelFormatInfo* findPixelFormatInfo(PixelFormat format) {
    return ge::findPixelFormatInfo(format);
  }

  /// Format used by initWithImage without a wanted format (AUTO at start). Main thread.
  static void setDefaultAlphaPixelFormat(PixelFormat format);
  static PixelFormat getDefaultAlphaPixelFormat();
  /// Forwarded to the image decoder.
  static void PVRImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied);

  /// Converts uncompressed pixels between I8, AI88, RGB888, RGBA8888 and the 16-bit and
  /// 8-bit formats. @param outData [out] the input itself when no conversion applies,
  /// else a malloc'd buffer the caller frees with free.
  /// @return the format of *outData; the source format when nothing was converted.
  static PixelFormat convertDataToFormat(const unsigned char* data, ssize_t dataLen,
                                         PixelFormat originFormat, PixelFormat format,
                                         unsigned char** outData, ssize_t* outDataLen);

  /// 0 for NONE, AUTO and formats without a row.
  static int getBitsPerPixelForFormat(PixelFormat format);
  /// Display name, or null for formats without one.
  static const char* getStringForFormat(PixelFormat format);

  /// An empty texture, reference count 1, not autoreleased.
  Texture2D();

  /// One level of raw pixels; contentSize is not used (the content size becomes the
  /// pixel size). Where the texture already holds one level of the same format and size,
  /// the pixels replace its contents in place (same GL name, glTexSubImage2D).
  /// @return false when the format cannot be uploaded or the GL reports an error; the
  /// texture then has no GL name.
  bool initWithData(const void* data, ssize_t dataLen, PixelFormat pixelFormat, int pixelsWide,
                    int pixelsHigh, const Size& contentSize);
  /// @return false for count <= 0, an unknown or unsupported format, or a GL error (the
  /// texture then has no GL name).
  bool initWithMipmaps(const MipmapInfo* mipmaps, int mipmapsNum, PixelFormat pixelFormat,
                       int pixelsWide, int pixelsHigh);
  /// @param format [in] NONE or AUTO for the image's own format; without it the default
  ///   alpha pixel format. Images of several levels or compressed ones keep their own.
  /// @return false for a null image, one larger than the maximum texture size, or a
  /// failed upload.
  bool initWithImage(Image* image);
  bool initWithImage(Image* image, PixelFormat format);
  /// Renders UTF-8 text through the device at the GL view's vertical scale, which becomes
  /// the texture's text scale (getTextScale).
  /// @return false for null or empty text, a vertical alignment other than 0 to 2, text the
  ///   device cannot render, or a failed upload.
  bool initWithString(const char* text, const FontDefinition& textDefinition);
  /// The same at a given scale in place of the view's.
  bool initWithString(const char* text, const FontDefinition& textDefinition, float scale);
  /// initWithString with a definition of the font, the size truncated to whole pixels,
  /// the dimensions and alignments (horizontal 0 left, 1 centre, else right; vertical 0
  /// top, 1 centre, 2 bottom) and white fill.
  bool initWithString(const char* text, const std::string& fontName, float fontSize,
                      const Size& dimensions, int hAlignment, int vAlignment);
  /// The text rendered as initWithString renders it, in a region of the pages when they
  /// take it (RGBA8888 only), else in a texture of its own; crisp pictures are not filtered.
  /// @return a texture with reference count 1, or null where initWithString would fail.
  static Texture2D* createTextPicture(const char* text, const FontDefinition& textDefinition,
                                      float scale, bool crisp, TextPages* pages,
                                      unsigned int frame, uint64_t renders);
  /// The GL view's vertical scale, at which initWithString renders; 1 without a view.
  static float textScaleOfView();
  /// The pixel size initWithString gives the text at the scale, without rendering it.
  /// @return false where initWithString would fail before its upload.
  static bool measureString(const char* text, const FontDefinition& textDefinition, float scale,
                            int* pixelsWide, int* pixelsHigh);
  /// Replaces a sub-rectangle of level 0 in the texture's own format.
  /// @return false when the texture has no GL name.
  bool updateWithData(const void* data, int offsetX, int offsetY, int width, int height);

  /// Immediate drawing with the default program (outside the render queue).
  void drawAtPoint(const Vec2& point);
  void drawInRect(const Rect& rect);

  void setTexParameters(const TexParams& texParams);
  void setAliasTexParameters();
  void setAntiAliasTexParameters();
  void generateMipmap();
  bool hasMipmaps() const { return hasMipmaps_; }

  PixelFormat getPixelFormat() const { return pixelFormat_; }
  int getPixelsWide() const { return pixelsWide_; }
  int getPixelsHigh() const { return pixelsHigh_; }
  unsigned int getName() const { return name_; }
  /// Content size in points (pixels / content scale factor).
  Size getContentSize() const;
  const Size& getContentSizeInPixels() const { return contentSize_; }
  float getMaxS() const { return maxS_; }
  void setMaxS(float maxS) { maxS_ = maxS; }
  float getMaxT() const { return maxT_; }
  void setMaxT(float maxT) { maxT_ = maxT; }
  /// A region of a page of text pictures (TextPages): the name is the page's and the
  /// texture's coordinates run from (getOriginS, getOriginT) to that plus (getMaxS,
  /// getMaxT). The page's filter is shared: the filter setters and mipmaps leave a region
  /// as it is, and it cannot be initialised again.
  bool isRegion() const { return regionPage_ != nullptr; }
  float getOriginS() const { return originS_; }
  float getOriginT() const { return originT_; }
  GLProgram* getGLProgram() const { return shaderProgram_; }
  void setGLProgram(GLProgram* program);
  bool hasPremultipliedAlpha() const { return hasPremultipliedAlpha_; }
  int getBitsPerPixelForFormat() const { return getBitsPerPixelForFormat(pixelFormat_); }
  bool isAntiAlias() const { return antialiasEnabled_; }
  float getTextScale() const { return textScale_; }
  /// Deletes the GL name through the state cache.
  void releaseGLTexture();
  virtual std::string getDescription() const;

  /// Nine-patch cap insets; a null frame means the default insets.
  void addSpriteFrameCapInset(SpriteFrame* spriteFrame, const Rect& capInsets);
  bool hasNinePatchInfo() const { return ninePatchInfo_ != nullptr; }
  Rect getSpriteFrameCapInset(SpriteFrame* spriteFrame) const;
  void removeSpriteFrameCapInset(SpriteFrame* spriteFrame);

 protected:
  ~Texture2D() override;

  struct NinePatchInfo {
    Rect capInsetSize;
    std::unordered_map<SpriteFrame*, Rect> capInsetMap;
  };

  PixelFormat pixelFormat_ = PixelFormat::AUTO;
  int pixelsWide_ = 0;
  int pixelsHigh_ = 0;
  unsigned int name_ = 0;
  float maxS_ = 0.0f;
  float maxT_ = 0.0f;
  Size contentSize_;
  bool hasPremultipliedAlpha_ = false;
  bool hasMipmaps_ = false;
  int levels_ = 0;  // levels of the last upload
  GLProgram* shaderProgram_ = nullptr;
  bool antialiasEnabled_ = true;
  NinePatchInfo* ninePatchInfo_ = nullptr;
  float textScale_ = 1.0f;
  // A region: its page and the pages that placed it (both retained), its texel origin.
  Texture2D* regionPage_ = nullptr;
  TextPages* regionOwner_ = nullptr;
  int regionX_ = 0;
  int regionY_ = 0;
  float originS_ = 0.0f;
  float originT_ = 0.0f;

 private:
  friend class TextPages;
  void makeRegionOf(TextPages* owner, Texture2D* page, int x, int y, int width, int height);
  bool initWithTextData(const unsigned char* rgba, int width, int height);
  Texture2D(const Texture2D&) = delete;
  Texture2D& operator=(const Texture2D&) = delete;
  void drawQuad(const float* vertices, const float* coordinates);
};

}  // namespace ge
