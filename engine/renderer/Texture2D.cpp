/*
 * Manages a GL texture with its size, format, filter and shader, or a region that borrows the GL
 * name of a TextPages page. The init methods go through initWithMipmaps, which makes a new name
 * and updates the size and format fields only once every level is uploaded; initWithImage converts
 * the pixels first where it can. A region comes from makeRegionOf instead: it refuses new uploads
 * and filter changes, and passes pixel updates to its page with its offset added. Drawing uses the
 * texture's own shader program and coordinates that start at the region's origin.
 */
#include "engine/renderer/Texture2D.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/math/Vec2.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextPages.h"

namespace ge {
namespace {

using PF = Texture2D::PixelFormat;
// AUTO makes initWithImage keep the format the image came in.
PF s_defaultAlphaPixelFormat = PF::AUTO;

// Size of one pixel after conversion. The targets findConverter offers all have an entry, so the 0
// is not reached from convertDataToFormat.
int bytesPerPixelOut(PF f) {
  switch (f) {
    case PF::RGBA8888: return 4;
    case PF::RGB888: return 3;
    case PF::RGB565:
    case PF::AI88:
    case PF::RGBA4444:
    case PF::RGB5A1: return 2;
    case PF::A8:
    case PF::I8: return 1;
    default: return 0;
  }
}

// The converter of a (source, target) pair, or null when there is none.
TexturePixelConverters::Converter findConverter(PF from, PF to) {
  using T = TexturePixelConverters;
  // Only these four formats can be converted from. I8 and RGB888 carry no alpha, so they have no
  // A8 target. On null the caller keeps the pixels as they are.
  switch (from) {
    case PF::I8:
      switch (to) {
        case PF::RGB888: return T::convertI8ToRGB888;
        case PF::RGBA8888: return T::convertI8ToRGBA8888;
        case PF::RGB565: return T::convertI8ToRGB565;
        case PF::RGBA4444: return T::convertI8ToRGBA4444;
        case PF::RGB5A1: return T::convertI8ToRGB5A1;
        case PF::AI88: return T::convertI8ToAI88;
        default: return nullptr;
      }
    case PF::AI88:
      switch (to) {
        case PF::RGB888: return T::convertAI88ToRGB888;
        case PF::RGBA8888: return T::convertAI88ToRGBA8888;
        case PF::RGB565: return T::convertAI88ToRGB565;
        case PF::RGBA4444: return T::convertAI88ToRGBA4444;
        case PF::RGB5A1: return T::convertAI88ToRGB5A1;
        case PF::A8: return T::convertAI88ToA8;
        case PF::I8: return T::convertAI88ToI8;
        default: return nullptr;
      }
    case PF::RGB888:
      switch (to) {
        case PF::RGBA8888: return T::convertRGB888ToRGBA8888;
        case PF::RGB565: return T::convertRGB888ToRGB565;
        case PF::I8: return T::convertRGB888ToI8;
        case PF::AI88: return T::convertRGB888ToAI88;
        case PF::RGBA4444: return T::convertRGB888ToRGBA4444;
        case PF::RGB5A1: return T::convertRGB888ToRGB5A1;
        default: return nullptr;
      }
    case PF::RGBA8888:
      switch (to) {
        case PF::RGB888: return T::convertRGBA8888ToRGB888;
        case PF::RGB565: return T::convertRGBA8888ToRGB565;
        case PF::I8: return T::convertRGBA8888ToI8;
        case PF::A8: return T::convertRGBA8888ToA8;
        case PF::AI88: return T::convertRGBA8888ToAI88;
        case PF::RGBA4444: return T::convertRGBA8888ToRGBA4444;
        case PF::RGB5A1: return T::convertRGBA8888ToRGB5A1;
        default: return nullptr;
      }
    default: return nullptr;
  }
}

// Row alignment for one tightly packed uncompressed level.
int unpackAlignment(int width, int bpp) {
  // GL rounds each row up to the alignment, so a value that does not divide the row length would
  // make it skip bytes that are not there. A 5-pixel row at 24 bits is 15 bytes and gives 1; 3
  // pixels at 16 bits are 6 bytes and give 2; 3 at 32 bits are 12 and give 4.
  const unsigned int bytesPerRow = static_cast<unsigned int>(width) * bpp / 8;
  if (bytesPerRow % 8 == 0) return 8;
  if (bytesPerRow % 4 == 0) return 4;
  if (bytesPerRow % 2 == 1) return 1;
  return 2;
}

}  // namespace

// Read when an image is loaded without an explicit format; textures already made keep theirs.
void Texture2D::setDefaultAlphaPixelFormat(PixelFormat format) { s_defaultAlphaPixelFormat = format; }
Texture2D::PixelFormat Texture2D::getDefaultAlphaPixelFormat() { return s_defaultAlphaPixelFormat; }

void Texture2D::PVRImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied) {
  Image::setPVRImagesHavePremultipliedAlpha(haveAlphaPremultiplied);
}

// Returns the format the output is really in, which is originFormat when nothing was converted. In
// that case *outData is the input pointer itself; otherwise it is a malloc block the caller must
// free. Callers tell the two apart by comparing pointers, as initWithImage does.
Texture2D::PixelFormat Texture2D::convertDataToFormat(const unsigned char* data, ssize_t dataLen,
                                                      PixelFormat originFormat,
                                                      PixelFormat format,
                                                      unsigned char** outData,
                                                      ssize_t* outDataLen) {
  *outData = const_cast<unsigned char*>(data);
  *outDataLen = dataLen;
  if (format == originFormat || format == PF::AUTO) return originFormat;
  int inBytes = 0;
  switch (originFormat) {
    case PF::I8: inBytes = 1; break;
    case PF::AI88: inBytes = 2; break;
    case PF::RGB888: inBytes = 3; break;
    case PF::RGBA8888: inBytes = 4; break;
    default: return originFormat;
  }
  const TexturePixelConverters::Converter convert = findConverter(originFormat, format);
  if (!convert || !data || dataLen < 0) return originFormat;
  const ssize_t pixels = dataLen / inBytes;
  // For example, 24 bytes of RGB888 are 8 pixels and become 16 bytes of RGB565.
  const size_t outLen = static_cast<size_t>(pixels) * bytesPerPixelOut(format);
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // asked for.
  auto* out = static_cast<unsigned char*>(std::malloc(outLen ? outLen : 1));
  if (!out) return originFormat;
  convert(data, dataLen, out);
  *outData = out;
  *outDataLen = static_cast<ssize_t>(outLen);
  return format;
}

// Gives 0 for a format without an entry in the format table.
int Texture2D::getBitsPerPixelForFormat(PixelFormat format) {
  const PixelFormatInfo* info = findPixelFormatInfo(format);
  return info ? info->bpp : 0;
}

// Formats not listed give null, so the result has to be tested before it is printed.
const char* Texture2D::getStringForFormat(PixelFormat format) {
  switch (format) {
    case PF::RGBA8888: return "RGBA8888";
    case PF::RGB888: return "RGB888";
    case PF::RGB565: return "RGB565";
    case PF::A8: return "A8";
    case PF::I8: return "I8";
    case PF::AI88: return "AI88";
    case PF::I16: return "I16";
    case PF::RGBA4444: return "RGBA4444";
    case PF::RGB5A1: return "RGB5A1";
    case PF::PVRTC4: return "PVRTC4";
    case PF::PVRTC2: return "PVRTC2";
    default: return nullptr;
  }
}

Texture2D::Texture2D() = default;

Texture2D::~Texture2D() {
  if (shaderProgram_) shaderProgram_->release();
  delete ninePatchInfo_;
  if (regionOwner_ != nullptr) {
    // Undoes the gutter that TextPages::place added: a 100-wide picture at x 1 returns the slot at
    // x 0, width 102. The slot goes back before the owner is released, since that release may
    // destroy the owner. The GL name is left alone because it belongs to the page.
    regionOwner_->giveBack(regionPage_, regionX_ - TextPages::kGutter, regionY_ - TextPages::kGutter,
                           pixelsWide_ + 2 * TextPages::kGutter);
    regionOwner_->release();
    regionPage_->release();
  } else if (name_) {
    GL::deleteTexture(name_);
  }
}

// Meant for a freshly made texture: the owner and page fields are overwritten without releasing
// earlier ones.
void Texture2D::makeRegionOf(TextPages* owner, Texture2D* page, int x, int y, int width,
                             int height) {
  owner->retain();
  page->retain();
  regionOwner_ = owner;
  regionPage_ = page;
  regionX_ = x;
  regionY_ = y;
  // This is a copy of the name, so the page must not be uploaded anew or lose its GL texture while
  // regions of it live.
  name_ = page->name_;
  pixelFormat_ = page->pixelFormat_;
  pixelsWide_ = width;
  pixelsHigh_ = height;
  contentSize_ = Size(static_cast<float>(width), static_cast<float>(height));
  const float pageWidth = static_cast<float>(page->pixelsWide_);
  const float pageHeight = static_cast<float>(page->pixelsHigh_);
  // maxS_ and maxT_ are extents here, not edges. A picture 128 wide at x 256 of a 1024 page has
  // originS_ 0.25 and maxS_ 0.125, so its right edge is at 0.375.
  originS_ = x / pageWidth;
  originT_ = y / pageHeight;
  maxS_ = width / pageWidth;
  maxT_ = height / pageHeight;
  hasPremultipliedAlpha_ = page->hasPremultipliedAlpha_;
  antialiasEnabled_ = page->antialiasEnabled_;
  levels_ = 1;
  setGLProgram(page->shaderProgram_);
}

// Wraps the buffer as a single level. The content size argument is ignored: the pixel size is
// used. The const_cast only suits the MipmapInfo field, as the pixels are just read.
bool Texture2D::initWithData(const void* data, ssize_t dataLen, PixelFormat pixelFormat,
                             int pixelsWide, int pixelsHigh, const Size& /*contentSize*/) {
  MipmapInfo mipmap;
  mipmap.address = static_cast<unsigned char*>(const_cast<void*>(data));
  mipmap.len = static_cast<int>(dataLen);
  return initWithMipmaps(&mipmap, 1, pixelFormat, pixelsWide, pixelsHigh);
}

bool Texture2D::initWithMipmaps(const MipmapInfo* mipmaps, int mipmapsNum,
                                PixelFormat pixelFormat, int pixelsWide, int pixelsHigh) {
  // A region is refused because deleting and remaking the name here would pull the texture from
  // under its page.
  if (mipmapsNum <= 0 || !mipmaps || regionPage_ != nullptr) return false;
  const PixelFormatInfo* info = findPixelFormatInfo(pixelFormat);
  if (!info) return false;
  // The GL reads width x height pixels from each level: a shorter buffer (a file whose
  // header promises more than it holds) is refused before anything is read from it.
  if (!info->compressed && pixelsWide > 0 && pixelsHigh > 0) {
    // 64-bit arithmetic keeps the product from overflowing for large sizes. A 5 x 3 RGBA8888 image
    // needs 5 * 3 * 32 / 8 = 60 bytes, and its next level, 2 x 1, needs 8. A null address passes,
    // since GL then allocates the level without filling it.
    int64_t w = pixelsWide, h = pixelsHigh;
    for (int i = 0; i < mipmapsNum; ++i) {
      if (mipmaps[i].address != nullptr && int64_t(mipmaps[i].len) < w * h * info->bpp / 8)
        return false;
      w = w / 2 > 1 ? w / 2 : 1;
      h = h / 2 > 1 ? h / 2 : 1;
    }
  }
  Configuration* conf = Configuration::getInstance();
  // Refuses only when none of the compression families is supported; a particular format GL does
  // not take shows up as an error at the upload.
  if (info->compressed && !conf->supportsPVRTC() && !conf->supportsETC() &&
      !conf->supportsS3TC() && !conf->supportsATITC())
    return false;

  // With several levels the row length changes from one to the next, so one alignment for all of
  // them has to be 1.
  if (mipmapsNum == 1 && !info->compressed)
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment(pixelsWide, info->bpp));
  else
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  // Every upload makes the texture anew under a new name.
  if (name_) GL::deleteTexture(name_);
  name_ = 0;
  glGenTextures(1, &name_);
  GL::bindTexture2D(name_);

  GLint minFilter;
  // A filter that reads mipmaps would make a texture with a single level incomplete, so the level
  // count decides. The filter flag may have been set before there was a name; this is where it
  // takes effect, as TextPages::addPage relies on.
  if (mipmapsNum == 1)
    minFilter = antialiasEnabled_ ? GL_LINEAR : GL_NEAREST;
  else
    minFilter = antialiasEnabled_ ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, antialiasEnabled_ ? GL_LINEAR : GL_NEAREST);
  // Without clamping, linear filtering at the border would blend in texels from the opposite edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  // Removes an error left by earlier GL calls, which the check after the upload would otherwise
  // blame on this texture.
  glGetError();
  int width = pixelsWide;
  int height = pixelsHigh;
  for (int i = 0; i < mipmapsNum; ++i) {
    const unsigned char* bytes = mipmaps[i].address;
    if (info->compressed) {
      glCompressedTexImage2D(GL_TEXTURE_2D, i, info->internalFormat, width, height, 0,
                             mipmaps[i].len, bytes);
    } else {
      glTexImage2D(GL_TEXTURE_2D, i, static_cast<GLint>(info->internalFormat), width, height, 0,
                   info->format, info->type, bytes);
    }
    if (glGetError() != GL_NO_ERROR) {
      // The name stays with the texture, its size fields as they were; the next upload
      // makes its storage anew.
      levels_ = 0;
      return false;
    }
    // Each level halves, rounding down but never below 1: 5 x 3, 2 x 1, 1 x 1. The size check
    // above steps the same way.
    width = width / 2 > 1 ? width / 2 : 1;
    height = height / 2 > 1 ? height / 2 : 1;
  }

  contentSize_ = Size(static_cast<float>(pixelsWide), static_cast<float>(pixelsHigh));
  pixelsWide_ = pixelsWide;
  pixelsHigh_ = pixelsHigh;
  pixelFormat_ = pixelFormat;
  maxS_ = 1.0f;
  maxT_ = 1.0f;
  // Callers whose pixels are premultiplied set this after the call, as TextPages::addPage does.
  hasPremultipliedAlpha_ = false;
  hasMipmaps_ = mipmapsNum > 1;
  levels_ = mipmapsNum;
  // Replaces a program set before the upload.
  if (GLProgramCache* cache = GLProgramCache::getInstance())
    setGLProgram(cache->getGLProgram("ShaderPositionTexture"));
  return true;
}

bool Texture2D::initWithImage(Image* image) {
  return initWithImage(image, getDefaultAlphaPixelFormat());
}

bool Texture2D::initWithImage(Image* image, PixelFormat format) {
  if (!image) return false;
  const int maxSize = Configuration::getInstance()->getMaxTextureSize();
  // GL cannot hold a texture beyond this limit, so the image is turned down before conversion work
  // is done.
  if (image->getWidth() > maxSize || image->getHeight() > maxSize) return false;
  const PF imageFormat = image->getRenderFormat();
  const PF wanted = (format == PF::NONE || format == PF::AUTO) ? imageFormat : format;
  const int width = image->getWidth();
  const int height = image->getHeight();
  // Mipmapped and compressed images go up in the format they are stored in; the requested format
  // does not apply to them.
  if (image->getNumberOfMipmaps() > 1)
    return initWithMipmaps(image->getMipmaps(), image->getNumberOfMipmaps(), imageFormat, width,
                           height);
  if (image->hasCompressedData())
    return initWithData(image->getData(), image->getDataLen(), imageFormat, width, height,
                        Size(static_cast<float>(width), static_cast<float>(height)));
  unsigned char* out = nullptr;
  ssize_t outLen = 0;
  // Without a converter for the pair, result is the image's own format, so the upload has to use
  // result rather than wanted.
  const PF result =
      convertDataToFormat(image->getData(), image->getDataLen(), imageFormat, wanted, &out, &outLen);
  const bool ok = initWithData(out, outLen, result, width, height,
                               Size(static_cast<float>(width), static_cast<float>(height)));
  // Only a converted buffer is ours to free; otherwise out points into the image.
  if (out != image->getData()) std::free(out);
  // Has to follow initWithData, which clears the flag.
  hasPremultipliedAlpha_ = image->hasPremultipliedAlpha();
  return ok;
}

bool Texture2D::updateWithData(const void* data, int offsetX, int offsetY, int width,
                               int height) {
  if (!name_) return false;
  if (regionPage_ != nullptr) {
    // Checked against the region's own size, since GL would check only the page and let the write
    // reach a neighbouring picture. An update at (2, 3) in a region at (101, 1) lands at (103, 4)
    // on the page.
    if (offsetX < 0 || offsetY < 0 || offsetX + width > pixelsWide_ || offsetY + height > pixelsHigh_)
      return false;
    return regionPage_->updateWithData(data, regionX_ + offsetX, regionY_ + offsetY, width, height);
  }
  const PixelFormatInfo* info = findPixelFormatInfo(pixelFormat_);
  if (!info || info->compressed) return false;
  GL::bindTexture2D(name_);
  // The alignment follows the width of the update, not of the texture, because the rows of data
  // are tightly packed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment(width, info->bpp));
  glTexSubImage2D(GL_TEXTURE_2D, 0, offsetX, offsetY, width, height, info->format, info->type,
                  data);
  return true;
}

// Expects four corners in strip order: bottom left, bottom right, top left, top right.
void Texture2D::drawQuad(const float* vertices, const float* coordinates) {
  if (!shaderProgram_) return;
  GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                          (1u << GLProgram::VERTEX_ATTRIB_TEX_COORD));
  shaderProgram_->use();
  shaderProgram_->setUniformsForBuiltins();
  GL::bindTexture2D(name_);
  // With a buffer bound, GL would take the two pointers below as offsets into it instead of as
  // memory addresses.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, 0, vertices);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0,
                        coordinates);
  // The arrays are read during this call, so the callers can keep them on the stack.
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void Texture2D::drawAtPoint(const Vec2& point) {
  // A region's coordinates are of its page; its size is its own.
  const float width = regionPage_ != nullptr ? contentSize_.width : pixelsWide_ * maxS_;
  const float height = regionPage_ != nullptr ? contentSize_.height : pixelsHigh_ * maxT_;
  // A 64 x 32 picture drawn at (10, 20) covers x 10 to 74 and y 20 to 52.
  const float vertices[] = {point.x, point.y, width + point.x, point.y,
                            point.x, height + point.y, width + point.x, height + point.y};
  const float s0 = originS_, s1 = originS_ + maxS_, t0 = originT_, t1 = originT_ + maxT_;
  // Rows are stored from the top, so the lower two corners take t1 and the upper two t0.
  const float coordinates[] = {s0, t1, s1, t1, s0, t0, s1, t0};
  drawQuad(vertices, coordinates);
}

// Stretches the whole picture over the rectangle, whatever its proportions.
void Texture2D::drawInRect(const Rect& rect) {
  const float vertices[] = {rect.getMinX(), rect.getMinY(), rect.getMaxX(), rect.getMinY(),
                            rect.getMinX(), rect.getMaxY(), rect.getMaxX(), rect.getMaxY()};
  const float s0 = originS_, s1 = originS_ + maxS_, t0 = originT_, t1 = originT_ + maxT_;
  const float coordinates[] = {s0, t1, s1, t1, s0, t0, s1, t0};
  drawQuad(vertices, coordinates);
}

void Texture2D::setTexParameters(const TexParams& texParams) {
  // Filter and wrap modes belong to the GL name, which a region shares with every other picture on
  // the page.
  if (regionPage_ != nullptr) return;
  GL::bindTexture2D(name_);
  // antialiasEnabled_ is left as it is, so a later upload returns to the filter that flag stands
  // for.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(texParams.minFilter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(texParams.magFilter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(texParams.wrapS));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(texParams.wrapT));
}

// Switches to nearest filtering. Without a name only the flag changes, and the next upload applies
// it.
void Texture2D::setAliasTexParameters() {
  if (!antialiasEnabled_ || regionPage_ != nullptr) return;
  antialiasEnabled_ = false;
  if (!name_) return;
  GL::bindTexture2D(name_);
  // The mipmapped variant keeps the smaller levels in use where the texture has them.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  hasMipmaps_ ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// The counterpart of setAliasTexParameters, with the same handling of regions and of textures
// without a name.
void Texture2D::setAntiAliasTexParameters() {
  if (antialiasEnabled_ || regionPage_ != nullptr) return;
  antialiasEnabled_ = true;
  if (!name_) return;
  GL::bindTexture2D(name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  hasMipmaps_ ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

void Texture2D::generateMipmap() {
  if (regionPage_ != nullptr) return;
  GL::bindTexture2D(name_);
  glGenerateMipmap(GL_TEXTURE_2D);
  // The current minifying filter stays; the flag makes the next switch between smooth and crisp
  // choose a mipmapped one.
  hasMipmaps_ = true;
}

Size Texture2D::getContentSize() const {
  // Converts pixels to the director's units: 200 pixels at a scale of 2 give 100.
  const float scale = linkedContentScaleFactor();
  return Size(contentSize_.width / scale, contentSize_.height / scale);
}

void Texture2D::setGLProgram(GLProgram* program) {
  if (program == shaderProgram_) return;
  // The new program is retained before the old one is released, and a null program just clears the
  // field.
  if (program) program->retain();
  if (shaderProgram_) shaderProgram_->release();
  shaderProgram_ = program;
}

void Texture2D::releaseGLTexture() {
  // A region merely forgets the name, which its page still uses. With name_ at 0, updateWithData
  // fails until a new upload, which a region cannot have.
  if (name_ && regionPage_ == nullptr) GL::deleteTexture(name_);
  name_ = 0;
  levels_ = 0;
}

std::string Texture2D::getDescription() const {
  char text[160];
  // Longer text would be cut to 159 characters. The casts match the argument types to the format
  // string.
  std::snprintf(text, sizeof(text),
                "<Texture2D | Name = %u | Dimensions = %ld x %ld | Coordinates = (%.2f, %.2f)>",
                name_, static_cast<long>(pixelsWide_), static_cast<long>(pixelsHigh_),
                static_cast<double>(maxS_), static_cast<double>(maxT_));
  return text;
}

// A null frame sets the inset for the texture as a whole; a second call for the same frame
// replaces its entry.
void Texture2D::addSpriteFrameCapInset(SpriteFrame* spriteFrame, const Rect& capInsets) {
  if (!ninePatchInfo_) ninePatchInfo_ = new NinePatchInfo;
  if (!spriteFrame)
    ninePatchInfo_->capInsetSize = capInsets;
  else
    ninePatchInfo_->capInsetMap[spriteFrame] = capInsets;
}

// A frame without its own entry gets the texture-wide inset; if no inset was ever added, the
// result is a default Rect.
Rect Texture2D::getSpriteFrameCapInset(SpriteFrame* spriteFrame) const {
  if (!ninePatchInfo_) return Rect();
  if (spriteFrame) {
    auto it = ninePatchInfo_->capInsetMap.find(spriteFrame);
    if (it != ninePatchInfo_->capInsetMap.end()) return it->second;
  }
  return ninePatchInfo_->capInsetSize;
}

void Texture2D::removeSpriteFrameCapInset(SpriteFrame* spriteFrame) {
  // The texture-wide inset stays, so the frame falls back on it afterwards.
  if (ninePatchInfo_) ninePatchInfo_->capInsetMap.erase(spriteFrame);
}

}  // namespace ge
