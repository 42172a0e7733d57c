/*
 * Opens TrueType fonts with FreeType, renders single glyphs to 8-bit coverage and copies them into
 * atlas pages. create reads the file through a byte cache shared by fonts of the same name, opens
 * a face and sets its size; createFontAtlas then hands the font over to its atlas. For a glyph,
 * getGlyphBitmap picks a face, renders it and, when outlined, blends in the stroked border;
 * renderCharAt puts the result on a page, first making a distance map if the font uses one.
 * FreeType measures in 1/64 pixel, hence the many shifts by 6.
 */
#include "engine/2d/FontFreeType.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/2d/FontAtlas.h"
#include "engine/base/Data.h"
#include "engine/base/Log.h"
#include "engine/base/StringUtils.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/FontFallback.h"
#include "engine/renderer/DistanceTransform.h"
#include "engine/renderer/RendererLink.h"

namespace ge {

namespace {

// One library serves all fonts here; it is non-null only while s_initialized is true.
FT_Library s_library = nullptr;
bool s_initialized = false;

// The bytes of one font file and the number of fonts using them. FreeType reads a memory face from
// these bytes without copying them, so they must outlive the face.
struct FontDataEntry {
  Data data;
  int referenceCount = 0;
};
std::unordered_map<std::string, FontDataEntry>& fontDataCache() {
  static auto* cache = [] {
    auto* m = new std::unordered_map<std::string, FontDataEntry>();
    m->max_load_factor(1.0f);
    return m;
  }();
  return *cache;
}

// Drops one use and frees the bytes with the last one. Call it only after the face opened on them
// is closed.
void releaseFontData(const std::string& name) {
  auto& cache = fontDataCache();
  auto it = cache.find(name);
  if (it == cache.end()) return;
  if (--it->second.referenceCount <= 0) cache.erase(it);
}


// "!" to "~" in code order, then one space.
const std::string& printableAscii() {
  static const std::string s = [] {
    std::string t;
    for (char c = '!'; c <= '~'; ++c) t.push_back(c);
    t.push_back(' ');
    return t;
  }();
  return s;
}

// Double quote, exclamation mark, "#" to "~", U+00A1 to U+00FE, one space.
const std::string& latin1() {
  static const std::string s = [] {
    std::string t = "\"!";
    for (char c = '#'; c <= '~'; ++c) t.push_back(c);
    for (char32_t cp = 0xA1; cp <= 0xFE; ++cp) {
      // Each code point in this range takes two bytes in UTF-8. The buffer has no terminating
      // zero, so the text is appended by range up to the cursor.
      char buf[4];
      char* cursor = buf;
      StringUtils::convertCodePointToUTF8(cp, &cursor);
      t.append(buf, cursor);
    }
    t.push_back(' ');
    return t;
  }();
  return s;
}

}  // namespace

// Starts FreeType on first use. After a failure the flag stays false, so callers get null now and
// a later call tries again.
void* FontFreeType::getFTLibrary() {
  if (!s_initialized) {
    if (FT_Init_FreeType(&s_library) == 0) s_initialized = true;
    else s_library = nullptr;
  }
  return s_library;
}

// Closing the library also destroys the faces still open in it, so fonts must be gone before this
// runs. A later getFTLibrary call starts a new library.
void FontFreeType::shutdownFreeType() {
  if (s_initialized) {
    FT_Done_FreeType(s_library);
    s_library = nullptr;
    s_initialized = false;
  }
}

// The outline is scaled to pixels and then to 1/64 units for the stroker: outline 2 at content
// scale 2 gives 4 pixels, a radius of 256. If no stroker can be made, outlineSize_ is set but
// stroker_ stays null, which create treats as failure.
FontFreeType::FontFreeType(bool distanceFieldEnabled, int outline)
    : encoding_(FT_ENCODING_UNICODE), distanceFieldEnabled_(distanceFieldEnabled) {
  if (outline > 0) {
    outlineSize_ = static_cast<float>(outline) * linkedContentScaleFactor();
    auto* library = static_cast<FT_Library>(getFTLibrary());
    FT_Stroker stroker = nullptr;
    if (library != nullptr && FT_Stroker_New(library, &stroker) == 0) {
      FT_Stroker_Set(stroker, static_cast<FT_Fixed>(outlineSize_ * 64), FT_STROKER_LINECAP_ROUND,
                     FT_STROKER_LINEJOIN_ROUND, 0);
      stroker_ = stroker;
    }
  }
}

// The order matters: the main face reads from the cached file bytes, so it is closed before they
// are released. Fallback entries may be null, where opening a face had failed.
FontFreeType::~FontFreeType() {
  for (auto& f : fallbackFaces_)
    if (f.second != nullptr) FT_Done_Face(static_cast<FT_Face>(f.second));
  if (stroker_ != nullptr) FT_Stroker_Done(static_cast<FT_Stroker>(stroker_));
  if (fontRef_ != nullptr) FT_Done_Face(static_cast<FT_Face>(fontRef_));
  if (holdsFontData_) releaseFontData(fontName_);
}

// The font is not autoreleased: the caller receives its one reference, which createFontAtlas later
// gives up. On failure, release() runs the destructor, which cleans up whatever had been set up so
// far.
FontFreeType* FontFreeType::create(const std::string& fontName, int fontSize,
                                   GlyphCollection glyphs, const char* customGlyphs,
                                   bool distanceFieldEnabled, int outline) {
  auto* font = new FontFreeType(distanceFieldEnabled, outline);
  font->usedGlyphs_ = glyphs;
  if (glyphs == GlyphCollection::CUSTOM && customGlyphs != nullptr) font->customGlyphs_ = customGlyphs;
  if (outline > 0 && font->stroker_ == nullptr) {
    font->release();
    return nullptr;
  }
  if (!font->createFontObject(fontName, fontSize)) {
    font->release();
    return nullptr;
  }
  return font;
}

bool FontFreeType::createFontObject(const std::string& fontName, int fontSize) {
  fontName_ = fontName;
  auto& cache = fontDataCache();
  auto it = cache.find(fontName);
  if (it != cache.end()) {
    it->second.referenceCount += 1;
  } else {
    it = cache.emplace(fontName, FontDataEntry()).first;
    it->second.referenceCount = 1;
    it->second.data = FileUtils::getInstance()->getDataFromFile(fontName);
  }
  // Set before the first check that can fail, so that the destructor gives the use count back even
  // when the file is empty or unreadable.
  holdsFontData_ = true;
  const Data& data = it->second.data;
  if (data.isNull()) return false;

  auto* library = static_cast<FT_Library>(getFTLibrary());
  if (library == nullptr) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, data.getBytes(), static_cast<FT_Long>(data.getSize()), 0,
                         &face) != 0)
    return false;
  fontRef_ = face;
  // Fonts without a Unicode table fall back to the first charmap that has a known encoding.
  // Recording it in encoding_ also keeps faceFor from searching other fonts for such codes.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    FT_Encoding found = FT_ENCODING_NONE;
    for (int i = 0; i < face->num_charmaps; ++i) {
      if (face->charmaps[i]->encoding != FT_ENCODING_NONE) {
        found = face->charmaps[i]->encoding;
        break;
      }
    }
    if (found == FT_ENCODING_NONE) return false;
    encoding_ = found;
    if (FT_Select_Charmap(face, found) != 0) return false;
  }
  // At 72 dpi one point equals one pixel, so size 24 at content scale 2 gives 24 * 64 * 2 = 3072,
  // or 48 pixels. The value is kept in charSize_ to open fallback faces at the same size.
  const auto size = static_cast<FT_F26Dot6>(fontSize * 64.0f * linkedContentScaleFactor());
  if (FT_Set_Char_Size(face, size, size, 72, 72) != 0) return false;
  charSize_ = size;
  lineHeight_ = static_cast<int>(face->size->metrics.height >> 6);
  return true;
}

// The first call gives up the reference from create, so it must happen just once; later calls
// return the same atlas early, without adding a reference for the caller. A DYNAMIC font has no
// preset text, and its atlas starts without prepared letters.
FontAtlas* FontFreeType::createFontAtlas() {
  if (fontAtlas_ != nullptr) return fontAtlas_;
  fontAtlas_ = new FontAtlas(*this);
  const char* preset = getGlyphCollection();
  if (preset != nullptr) {
    std::u16string utf16;
    if (StringUtils::UTF8ToUTF16(preset, utf16)) fontAtlas_->prepareLetterDefinitions(utf16);
  }
  release();  // the atlas holds the font now
  return fontAtlas_;
}

int FontFreeType::getFontAscender() const {
  if (fontRef_ == nullptr) return 0;
  return static_cast<int>(static_cast<FT_Face>(fontRef_)->size->metrics.ascender >> 6);
}

// Entry i is the kerning between units i-1 and i, and entry 0 is 0. The caller owns the array and
// frees it with delete[]. Null is returned for empty text, with outNumLetters left as it was.
int* FontFreeType::getHorizontalKerningForTextUTF16(const std::u16string& text,
                                                    int& outNumLetters) const {
  if (fontRef_ == nullptr || text.empty()) return nullptr;
  outNumLetters = static_cast<int>(text.size());
  auto* sizes = new int[outNumLetters]();
  if (FT_HAS_KERNING(static_cast<FT_Face>(fontRef_)) && outNumLetters > 1) {
    for (int i = 1; i < outNumLetters; ++i)
      sizes[i] = getHorizontalKerningForChars(text[i - 1], text[i]);
  }
  return sizes;
}

// Looks only at the font's own face: a character it lacks has index 0, so pairs with a fallback
// glyph get no kerning.
int FontFreeType::getHorizontalKerningForChars(uint64_t firstChar, uint64_t secondChar) const {
  auto face = static_cast<FT_Face>(fontRef_);
  if (face == nullptr) return 0;
  const FT_UInt first = FT_Get_Char_Index(face, static_cast<FT_ULong>(firstChar));
  const FT_UInt second = FT_Get_Char_Index(face, static_cast<FT_ULong>(secondChar));
  if (first == 0 || second == 0) return 0;
  FT_Vector kerning;
  if (FT_Get_Kerning(face, first, second, FT_KERNING_DEFAULT, &kerning) != 0) return 0;
  return static_cast<int>(kerning.x >> 6);
}

// The pointer refers to a static string or to customGlyphs_, so it must not be freed and, for
// CUSTOM, lasts no longer than the font. Null means that glyphs are added on demand.
const char* FontFreeType::getGlyphCollection() const {
  switch (usedGlyphs_) {
    case GlyphCollection::PRINTABLE_ASCII: return printableAscii().c_str();
    case GlyphCollection::LATIN_1: return latin1().c_str();
    case GlyphCollection::CUSTOM: return customGlyphs_.c_str();
    case GlyphCollection::DYNAMIC: break;
  }
  return nullptr;
}

// FreeType's own buffer may have any pitch, and embedded strikes may be 1-bit: the rows
// are copied tightly into 8-bit coverage so the atlas never reads past them.
bool FontFreeType::copySlotBitmap(void* slotPtr, long* width, long* rows) {
  auto slot = static_cast<FT_GlyphSlot>(slotPtr);
  const FT_Bitmap& bm = slot->bitmap;
  *width = bm.width;
  *rows = bm.rows;
  glyph_.assign(static_cast<size_t>(bm.width) * bm.rows, 0);
  if (bm.width == 0 || bm.rows == 0 || bm.buffer == nullptr) return true;
  for (unsigned int y = 0; y < bm.rows; ++y) {
    // With a negative pitch the top row is stored last: for 3 rows and pitch -4, row 0 starts at
    // byte 8.
    const unsigned char* src = bm.pitch >= 0 ? bm.buffer + static_cast<long>(y) * bm.pitch
                                             : bm.buffer + static_cast<long>(bm.rows - 1 - y) * -bm.pitch;
    unsigned char* dst = glyph_.data() + static_cast<size_t>(y) * bm.width;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      std::memcpy(dst, src, bm.width);
    } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
      for (unsigned int x = 0; x < bm.width; ++x)
        dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else {
      // Other pixel modes, such as colour bitmaps, are refused, and getGlyphBitmap then reports
      // the glyph as failed.
      return false;
    }
  }
  return true;
}

// Chooses the face that draws a code: the font's own if it has the glyph, else a system fallback
// that really contains it, else the own face again, which shows its missing-glyph shape. Control
// codes and values beyond Unicode are not looked up elsewhere. The choice is remembered per code,
// so the system is asked once for each.
void* FontFreeType::faceFor(uint64_t code) {
  auto own = static_cast<FT_Face>(fontRef_);
  if (own == nullptr || encoding_ != FT_ENCODING_UNICODE || code < 0x20 || code > 0x10FFFF ||
      FT_Get_Char_Index(own, static_cast<FT_ULong>(code)) != 0)
    return own;
  auto known = faceOfCode_.find(code);
  if (known != faceOfCode_.end()) return known->second;
  void* chosen = own;
  FontFallback::FontFile file;
  if (FontFallback::fontFor(static_cast<char32_t>(code), &file)) {
    const std::string key = file.path + '\n' + std::to_string(file.index);
    auto it = fallbackFaces_.find(key);
    if (it == fallbackFaces_.end()) {
      FT_Face face = nullptr;
      auto* library = static_cast<FT_Library>(getFTLibrary());
      if (library == nullptr || FT_New_Face(library, file.path.c_str(), file.index, &face) != 0) {
        face = nullptr;
      } else if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 ||
                 FT_Set_Char_Size(face, charSize_, charSize_, 72, 72) != 0) {
        FT_Done_Face(face);
        face = nullptr;
      }
      // A face that could not be opened is stored as null too, so the same file is not tried again
      // for other characters.
      it = fallbackFaces_.emplace(key, face).first;
    }
    auto face = static_cast<FT_Face>(it->second);
    if (face != nullptr && FT_Get_Char_Index(face, static_cast<FT_ULong>(code)) != 0) chosen = face;
  }
  faceOfCode_.emplace(code, chosen);
  return chosen;
}

// The returned pixels live in glyph_ or blended_, so they are valid only until the next call and
// must not be freed. Plain glyphs have one byte per pixel, outlined ones two. Failure gives null
// with an empty rectangle and no advance.
unsigned char* FontFreeType::getGlyphBitmap(uint64_t theChar, long& outWidth, long& outHeight,
                                            Rect& outRect, int& xAdvance) {
  auto face = static_cast<FT_Face>(faceFor(theChar));
  auto fail = [&]() -> unsigned char* {
    outRect.size.width = outRect.size.height = 0;
    xAdvance = 0;
    return nullptr;
  };
  if (face == nullptr) return fail();
  FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT;
  if (distanceFieldEnabled_) flags |= FT_LOAD_NO_HINTING;
  if (FT_Load_Char(face, static_cast<FT_ULong>(theChar), flags) != 0) return fail();
  const auto& metrics = face->glyph->metrics;
  outRect.origin.x = static_cast<float>(metrics.horiBearingX >> 6);
  // FreeType's y axis points up and the rectangle's points down, hence the minus sign.
  outRect.origin.y = static_cast<float>(-(metrics.horiBearingY >> 6));
  outRect.size.width = static_cast<float>(metrics.width >> 6);
  outRect.size.height = static_cast<float>(metrics.height >> 6);
  xAdvance = static_cast<int>(face->glyph->metrics.horiAdvance >> 6);
  // The bitmap and metrics must be taken now, because the outline step loads the glyph again into
  // the same slot.
  if (!copySlotBitmap(face->glyph, &outWidth, &outHeight)) return fail();
  if (outlineSize_ <= 0) return glyph_.data();

  std::vector<unsigned char> copy = glyph_;
  const long glyphW = outWidth, glyphH = outHeight;
  long bbox[4];
  unsigned char* outline = getGlyphBitmapWithOutline(face, theChar, bbox);
  if (outline == nullptr) return fail();
  const int glyphMinX = static_cast<int>(outRect.origin.x);
  const int glyphMaxX = static_cast<int>(glyphW + outRect.origin.x);
  const int glyphMaxY = static_cast<int>(-outRect.origin.y);
  const int glyphMinY = static_cast<int>(-glyphH - outRect.origin.y);
  const int outMinX = static_cast<int>(bbox[0] >> 6);
  const int outMinY = static_cast<int>(bbox[1] >> 6);
  const int outMaxX = static_cast<int>(bbox[2] >> 6);
  const int outMaxY = static_cast<int>(bbox[3] >> 6);
  const int outW = outMaxX - outMinX, outH = outMaxY - outMinY;
  // The blended image covers the union of both boxes, with y still pointing up. If the glyph spans
  // x 1 to 9 and the outline -1 to 11, minX is -1 and blendW is 12, so the glyph starts at column
  // 2. Likewise, tops of 10 and 12 put the glyph's first row at row 2.
  const int minX = std::min(glyphMinX, outMinX), maxX = std::max(glyphMaxX, outMaxX);
  const int minY = std::min(glyphMinY, outMinY), maxY = std::max(glyphMaxY, outMaxY);
  const int blendW = maxX - minX, blendH = maxY - minY;
  blended_.assign(static_cast<size_t>(blendW) * blendH * 2, 0);
  for (int j = 0; j < outH; ++j)
    for (int i = 0; i < outW; ++i) {
      const int px = outMinX - minX + i, py = maxY - outMaxY + j;
      // The first byte of a pixel holds the outline coverage, the second, written below, the glyph
      // itself.
      blended_[(static_cast<size_t>(py) * blendW + px) * 2] = outline[j * outW + i];
    }
  for (int j = 0; j < glyphH; ++j)
    for (int i = 0; i < glyphW; ++i) {
      const int px = glyphMinX - minX + i, py = maxY - glyphMaxY + j;
      if (px < 0 || py < 0 || px >= blendW || py >= blendH) continue;
      blended_[(static_cast<size_t>(py) * blendW + px) * 2 + 1] = copy[j * glyphW + i];
    }
  delete[] outline;
  outRect.origin.x = static_cast<float>(minX);
  outRect.origin.y = static_cast<float>(-maxY) + outlineSize_;
  outRect.size.width = static_cast<float>(blendW);
  outRect.size.height = static_cast<float>(blendH);
  outWidth = blendW;
  outHeight = blendH;
  return blended_.data();
}

// Renders the outer stroked border of a glyph into a new buffer that the caller frees with
// delete[]. bbox receives its box in 1/64 pixel with y up, which the caller needs to align it with
// the glyph. Embedded bitmaps are skipped, as only a vector outline can be stroked.
unsigned char* FontFreeType::getGlyphBitmapWithOutline(void* facePtr, uint64_t code, long bbox[4]) {
  auto face = static_cast<FT_Face>(facePtr);
  if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_NO_BITMAP) != 0) return nullptr;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
  FT_Glyph glyph = nullptr;
  if (FT_Get_Glyph(face->glyph, &glyph) != 0) return nullptr;
  FT_Glyph_StrokeBorder(&glyph, static_cast<FT_Stroker>(stroker_), 0, 1);
  if (glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    FT_Done_Glyph(glyph);
    return nullptr;
  }
  FT_Outline* outline = &reinterpret_cast<FT_OutlineGlyph>(glyph)->outline;
  FT_BBox box;
  // Grid fitting rounds the box outwards to whole pixels, so the shifts below lose nothing: x from
  // -70 to 650 becomes -128 to 704, a width of 13.
  FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_GRIDFIT, &box);
  const long width = (box.xMax - box.xMin) >> 6;
  const long rows = (box.yMax - box.yMin) >> 6;
  // At least one byte is allocated, so an empty shape such as a space still gives a non-null
  // buffer and is not taken for a failure.
  auto* buffer = new unsigned char[std::max(1L, width * rows)]();
  FT_Bitmap bmp;
  std::memset(&bmp, 0, sizeof(bmp));
  bmp.buffer = buffer;
  bmp.width = static_cast<unsigned int>(width);
  bmp.rows = static_cast<unsigned int>(rows);
  bmp.pitch = static_cast<int>(width);
  bmp.pixel_mode = FT_PIXEL_MODE_GRAY;
  bmp.num_grays = 256;
  FT_Raster_Params params;
  std::memset(&params, 0, sizeof(params));
  params.source = outline;
  params.target = &bmp;
  params.flags = FT_RASTER_FLAG_AA;
  // Moves the shape's lower left corner to the origin, since the bitmap starts at 0 and anything
  // at negative coordinates would be cut off.
  FT_Outline_Translate(outline, -box.xMin, -box.yMin);
  FT_Outline_Render(static_cast<FT_Library>(getFTLibrary()), outline, &params);
  FT_Done_Glyph(glyph);
  bbox[0] = box.xMin;
  bbox[1] = box.yMin;
  bbox[2] = box.xMax;
  bbox[3] = box.yMax;
  return buffer;
}

// Adds a border of kDistanceMapSpread pixels on each side and returns a new array of that larger
// size, to be freed with delete[]. The first pass measures distances outside the shape; the
// second, on the inverted image, those inside.
unsigned char* FontFreeType::makeDistanceMap(const unsigned char* img, long width, long height) {
  const long s = kDistanceMapSpread;
  const long w = width + 2 * s, h = height + 2 * s;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<double> image(n, 0.0), gx(n, 0.0), gy(n, 0.0), outside(n), inside(n);
  std::vector<int16_t> xdist(n), ydist(n);
  for (long j = 0; j < height; ++j)
    for (long i = 0; i < width; ++i) image[(j + s) * w + i + s] = img[j * width + i] / 255.0;
  computeGradient(image.data(), static_cast<int>(w), static_cast<int>(h), gx.data(), gy.data());
  distanceTransform(image.data(), gx.data(), gy.data(), static_cast<int>(w), static_cast<int>(h),
                    xdist.data(), ydist.data(), outside.data());
  for (size_t k = 0; k < n; ++k) {
    image[k] = 1.0 - image[k];
    gx[k] = gy[k] = 0.0;
  }
  computeGradient(image.data(), static_cast<int>(w), static_cast<int>(h), gx.data(), gy.data());
  distanceTransform(image.data(), gx.data(), gy.data(), static_cast<int>(w), static_cast<int>(h),
                    xdist.data(), ydist.data(), inside.data());
  auto* out = new unsigned char[n];
  for (size_t k = 0; k < n; ++k) {
    const double o = std::max(0.0, outside[k]), in = std::max(0.0, inside[k]);
    // The edge maps to 128 and each pixel of distance changes it by 16: 3 pixels outside gives 80,
    // 3 inside gives 176. From 8 pixels away the value is clamped.
    double v = 128.0 - 16.0 * (o - in);
    v = std::min(255.0, std::max(0.0, v));
    out[k] = static_cast<unsigned char>(v);
  }
  return out;
}

// dest must be a whole page of kPageSize by kPageSize pixels, with two bytes each for outlined
// fonts and one otherwise. For distance fields, posX and posY place the corner of the enlarged
// map, not of the glyph.
void FontFreeType::renderCharAt(unsigned char* dest, int posX, int posY, unsigned char* bitmap,
                                long bitmapWidth, long bitmapHeight) {
  const int page = FontAtlas::kPageSize;
  auto copyRows = [&](const unsigned char* src, long w, long h, int bpp) {
    const long rowBytes = static_cast<long>(page) * bpp;
    for (long j = 0; j < h; ++j) {
      const long y = posY + j;
      if (y < 0 || y >= page) continue;
      // Columns beyond the page are cut: posX = -3 with a width of 10 copies source columns 3 to 9
      // to page columns 0 to 6.
      const long x0 = std::max(0L, static_cast<long>(posX));
      const long x1 = std::min(static_cast<long>(page), posX + w);
      if (x1 <= x0) continue;
      std::memcpy(dest + y * rowBytes + x0 * bpp, src + (j * w + (x0 - posX)) * bpp,
                  static_cast<size_t>(x1 - x0) * bpp);
    }
  };
  if (distanceFieldEnabled_) {
    unsigned char* map = makeDistanceMap(bitmap, bitmapWidth, bitmapHeight);
    copyRows(map, bitmapWidth + 2 * kDistanceMapSpread, bitmapHeight + 2 * kDistanceMapSpread, 1);
    delete[] map;
  } else if (outlineSize_ > 0) {
    copyRows(bitmap, bitmapWidth, bitmapHeight, 2);
  } else {
    copyRows(bitmap, bitmapWidth, bitmapHeight, 1);
  }
}

}  // namespace ge
