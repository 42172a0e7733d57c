// System-font text for Device::getTextureDataForText: fontconfig finds the
// family, FreeType measures and draws it.
#include "engine/platform/Device.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/StringUtils.h"

namespace ge {

namespace {

// FreeType and fontconfig objects are not thread-safe; one renderer at a time.
std::mutex s_textMutex;

std::string familyFromFontName(const std::string& fontName) {
  std::string name = fontName;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

bool sameFamily(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The regular (not bold, not italic) font fontconfig picks for family, with
// the family it belongs to.
bool matchFont(const std::string& family, std::string* file, int* index, std::string* matched) {
  static const bool initialised = [] {
    if (!FcInit()) return false;
    // fontconfig keeps its configuration until FcFini; release it at exit.
    atexit([] { FcFini(); });
    return true;
  }();
  if (!initialised) return false;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  bool ok = false;
  FcChar8* matchedFamily = nullptr;
  FcChar8* path = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
      FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    *file = reinterpret_cast<const char*>(path);
    *matched = reinterpret_cast<const char*>(matchedFamily);
    int faceIndex = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex);
    *index = faceIndex;
    ok = true;
  }
  FcPatternDestroy(match);
  return ok;
}

// fontconfig always offers some font. A request counts as found when it gets
// its own family, or a stand-in that differs from what any unknown name gets
// (so "Helvetica" finds Liberation Sans, and an unknown name fails and the
// caller falls back).
bool lookUpFont(const std::string& family, std::string* file, int* index) {
  std::string matched;
  if (!matchFont(family, file, index, &matched)) return false;
  if (sameFamily(matched.c_str(), family.c_str())) return true;
  static const std::string kUnknown = "zx-no-such-family-7f3a";
  std::string defaultFile, defaultFamily;
  int defaultIndex = 0;
  if (!matchFont(kUnknown, &defaultFile, &defaultIndex, &defaultFamily)) return true;
  return !(defaultFile == *file && defaultIndex == *index);
}

// fontconfig's configuration is loaded once and never rescanned here, so a
// family's answer never changes: each is looked up once (under s_textMutex).
bool findFont(const std::string& family, std::string* file, int* index) {
  if (family.empty()) return false;
  struct Found {
    bool ok;
    std::string file;
    int index;
  };
  static std::unordered_map<std::string, Found> s_found;
  auto it = s_found.find(family);
  if (it == s_found.end()) {
    Found found{false, std::string(), 0};
    found.ok = lookUpFont(family, &found.file, &found.index);
    it = s_found.emplace(family, std::move(found)).first;
  }
  if (!it->second.ok) return false;
  *file = it->second.file;
  *index = it->second.index;
  return true;
}

struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

bool openFace(const std::string& fontName, int pixelSize, Face* out) {
  std::string file;
  int index = 0;
  if (!findFont(familyFromFontName(fontName), &file, &index) &&
      !findFont("Arial", &file, &index))
    return false;
  if (FT_Init_FreeType(&out->library) != 0) return false;
  if (FT_New_Face(out->library, file.c_str(), index, &out->face) != 0) return false;
  return FT_Set_Pixel_Sizes(out->face, 0, static_cast<FT_UInt>(std::max(1, pixelSize))) == 0;
}

// Code points of UTF-16 units (pairs joined); '\r' and '\n' end lines.
std::vector<std::u32string> splitLines(const std::u16string& text) {
  std::vector<std::u32string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c == U'\r' || c == U'\n')
      lines.emplace_back();
    else
      lines.back().push_back(c);
  }
  return lines;
}

class Layout {
 public:
  explicit Layout(FT_Face face) : face_(face) {
    const FT_Size_Metrics& m = face->size->metrics;
    ascender_ = static_cast<int>(std::ceil(m.ascender / 64.0));
    lineHeight_ = static_cast<int>(std::ceil(m.height / 64.0));
    if (lineHeight_ <= 0)
      lineHeight_ = ascender_ + static_cast<int>(std::ceil(-m.descender / 64.0));
  }

  long lineWidth(const std::u32string& line) const {
    long pen = 0;  // 26.6
    FT_UInt previous = 0;
    const bool kerning = FT_HAS_KERNING(face_);
    for (char32_t c : line) {
      const Glyph& g = glyph(c);
      if (kerning && previous != 0 && g.index != 0) {
        FT_Vector delta;
        if (FT_Get_Kerning(face_, previous, g.index, FT_KERNING_DEFAULT, &delta) == 0)
          pen += delta.x;
      }
      pen += g.advance;
      previous = g.index;
    }
    return static_cast<long>(std::ceil(pen / 64.0));
  }

  // Width of the widest line and the height of all lines, in pixels.
  void measure(const std::u16string& text, long* w, long* h) const {
    const std::vector<std::u32string> lines = splitLines(text);
    long widest = 0;
    for (const auto& line : lines) widest = std::max(widest, lineWidth(line));
    *w = widest;
    *h = static_cast<long>(lines.size()) * lineHeight_;
  }

  int ascender() const { return ascender_; }
  int lineHeight() const { return lineHeight_; }

 private:
  struct Glyph {
    FT_UInt index = 0;
    long advance = 0;  // 26.6
  };
  // The wrap remeasures the text after every character: keep each glyph's
  // advance instead of loading it again.
  const Glyph& glyph(char32_t c) const {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return it->second;
    Glyph g;
    g.index = FT_Get_Char_Index(face_, c);
    if (FT_Load_Glyph(face_, g.index, FT_LOAD_DEFAULT) == 0) g.advance = face_->glyph->advance.x;
    return glyphs_.emplace(c, g).first->second;
  }

  FT_Face face_;
  mutable std::unordered_map<char32_t, Glyph> glyphs_;
  int ascender_ = 0;
  int lineHeight_ = 0;
};

bool isBreakUnit(char16_t u) {
  static const char16_t kBreaks[] = u"!?.,-= ";
  for (const char16_t* b = kBreaks; *b != 0; ++b)
    if (*b == u) return true;
  return false;
}

// Character-wise wrap: break before the last break unit that still fits, or
// before the unit that overflowed; stop once the text is taller than the box.
std::u16string wrap(const Layout& layout, const std::u16string& text, long boxW, long boxH) {
  std::u16string rebuilt;
  size_t breakPos = 0;
  for (char16_t unit : text) {
    rebuilt.push_back(unit);
    if (isBreakUnit(unit)) breakPos = rebuilt.size() - 1;
    long w = 0, h = 0;
    layout.measure(rebuilt, &w, &h);
    if (boxH > 0 && h > boxH) break;
    if (w > boxW) {
      const size_t at = breakPos != 0 ? breakPos : rebuilt.size() - 1;
      rebuilt.insert(rebuilt.begin() + static_cast<long>(at), u'\r');
      breakPos = 0;
    }
  }
  return rebuilt;
}

void drawGlyphs(FT_Face face, const Layout& layout, const std::u16string& text, long blockW,
                int hAlign, long originX, long originY, const unsigned char rgb[3],
                unsigned char alpha, unsigned char* pixels, long W, long H) {
  const std::vector<std::u32string> lines = splitLines(text);
  const bool kerning = FT_HAS_KERNING(face);
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::u32string& line = lines[li];
    const long lw = layout.lineWidth(line);
    long x0 = originX;
    if (hAlign == 2) x0 += blockW - lw;
    if (hAlign == 3) x0 += (blockW - lw) / 2;
    const long baseline = originY + static_cast<long>(li) * layout.lineHeight() + layout.ascender();
    long pen = 0;  // 26.6
    FT_UInt previous = 0;
    for (char32_t c : line) {
      const FT_UInt glyph = FT_Get_Char_Index(face, c);
      if (kerning && previous != 0 && glyph != 0) {
        FT_Vector delta;
        if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0)
          pen += delta.x;
      }
      previous = glyph;
      if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      const long gx = x0 + static_cast<long>(std::lround(pen / 64.0)) + slot->bitmap_left;
      const long gy = baseline - slot->bitmap_top;
      for (unsigned int row = 0; row < bm.rows; ++row) {
        const long y = gy + row;
        if (y < 0 || y >= H) continue;
        for (unsigned int col = 0; col < bm.width; ++col) {
          const long x = gx + col;
          if (x < 0 || x >= W) continue;
          const unsigned int coverage = bm.buffer[row * bm.pitch + col];
          if (coverage == 0) continue;
          // Premultiplied "over".
          const unsigned int a = coverage * alpha / 255;
          unsigned char* p = pixels + (y * W + x) * 4;
          const unsigned int keep = 255 - a;
          for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(rgb[k] * a / 255 + p[k] * keep / 255);
          p[3] = static_cast<unsigned char>(a + p[3] * keep / 255);
        }
      }
      pen += slot->advance.x;
    }
  }
}

}  // namespace

Data Device::getTextureDataForText(const char* text, const FontDefinition& textDefinition,
                                   TextAlign align, int& width, int& height,
                                   bool& premultiplied) {
  Data result;
  std::u16string units;
  if (text == nullptr || !StringUtils::UTF8ToUTF16(text, units)) units.clear();

  std::lock_guard<std::mutex> lock(s_textMutex);
  Face face;
  // A layout file may ask for any size or area: sizes and areas beyond a million points
  // are refused or cut, and so are pictures of more than 256 MiB.
  constexpr long kMaxSide = 1L << 20;
  constexpr long kMaxPixels = 1L << 26;
  if (textDefinition.fontSize > kMaxSide) return result;
  if (!openFace(textDefinition.fontName, textDefinition.fontSize * 2, &face)) return result;
  const Layout layout(face.face);

  const auto boxSide = [](float points) {
    return points > 0 ? static_cast<long>(std::min(points, static_cast<float>(kMaxSide))) * 2 : 0L;
  };
  const long boxW = boxSide(textDefinition.dimensions.width);
  const long boxH = boxSide(textDefinition.dimensions.height);
  const int hAlign = static_cast<unsigned char>(align) & 0x0f;
  const int vAlign = (static_cast<unsigned char>(align) >> 4) & 0x0f;

  long w = 0, h = 0;
  layout.measure(units, &w, &h);
  if (boxW > 0 && w > boxW) {
    units = wrap(layout, units, boxW, boxH);
    layout.measure(units, &w, &h);
  }
  if (w <= 0 || h <= 0) return result;

  const long bw = boxW > 0 ? boxW : w;
  const long bh = boxH > 0 ? boxH : h;
  const long W = std::max(1L, bw);
  const long H = std::max(1L, bh);
  long offX = 0, offY = 0;  // offY from the top of the bitmap
  if (hAlign == 2) offX = bw - w;
  if (hAlign == 3) offX = (bw - w) / 2;
  if (vAlign == 2) offY = bh - h;
  if (vAlign == 3) offY = (bh - h) / 2;

  if (W > kMaxPixels / H) return result;
  const size_t bytes = static_cast<size_t>(W) * static_cast<size_t>(H) * 4;
  auto* pixels = static_cast<unsigned char*>(calloc(bytes, 1));
  if (pixels == nullptr) return result;
  drawGlyphs(face.face, layout, units, w, hAlign, offX, offY, textDefinition.fontFillColor,
             textDefinition.fontAlpha, pixels, W, H);
  result.fastSet(pixels, static_cast<ssize_t>(bytes));
  // Full-size ints: a width of 32,768 pixels or more stays positive.
  width = static_cast<int>(W);
  height = static_cast<int>(H);
  premultiplied = true;
  return result;
}

}  // namespace ge
