// System-font text for Device::getTextureDataForText: fontconfig finds the family and,
// for characters it lacks, fonts that have them; FriBidi orders right-to-left runs and
// joins Arabic letters; FreeType measures and draws.
#include "engine/platform/Device.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fribidi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/StringUtils.h"
#include "engine/platform/FontFallback.h"

namespace ge {

namespace {

// FreeType objects are not thread-safe; one renderer at a time.
std::mutex s_textMutex;

std::string familyFromFontName(const std::string& fontName) {
  std::string name = fontName;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

// The faces opened so far, kept for the process: a text is drawn whenever a label's text
// changes, and each font file is opened once. Guarded by s_textMutex.
struct OpenFace {
  FT_Face face = nullptr;
  int pixelSize = 0;  // size set last
};

class FaceCache {
 public:
  ~FaceCache() {
    for (auto& f : faces_) FT_Done_Face(f.second.face);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  // The face of a font file at the pixel size; null when it cannot be opened.
  FT_Face face(const FontFallback::FontFile& file, int pixelSize) {
    if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return nullptr;
    }
    const std::string key = file.path + '\n' + std::to_string(file.index);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
      OpenFace opened;
      if (FT_New_Face(library_, file.path.c_str(), file.index, &opened.face) != 0) opened.face = nullptr;
      it = faces_.emplace(key, opened).first;
    }
    OpenFace& f = it->second;
    if (f.face == nullptr) return nullptr;
    if (f.pixelSize != pixelSize) {
      if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return nullptr;
      f.pixelSize = pixelSize;
    }
    return f.face;
  }

 private:
  FT_Library library_ = nullptr;
  std::unordered_map<std::string, OpenFace> faces_;
};

FaceCache& faceCache() {
  static FaceCache cache;
  return cache;
}

// Glyphs drawn so far, by face, pixel size and glyph index: the program draws the same
// short texts (button titles, corner texts, letters) again and again, and loading, hinting
// and rendering a glyph costs far more than copying its coverage. Emptied when it holds
// more than kMaxGlyphs. Guarded by s_textMutex.
struct CachedGlyph {
  bool loaded = false;
  long advance = 0;  // 26.6
  int left = 0;      // bitmap_left
  int top = 0;       // bitmap_top
  unsigned int width = 0;
  unsigned int rows = 0;
  std::vector<unsigned char> coverage;  // rows x width, tight
};

class GlyphCache {
 public:
  // Bounded by count and by the bytes of the pictures kept (a text of a huge size has
  // glyphs of many megabytes); a full cache starts again. The reference returned is valid
  // until the next call.
  static constexpr size_t kMaxGlyphs = 4096;
  static constexpr size_t kMaxBytes = 32u << 20;
  const CachedGlyph& glyph(FT_Face face, int pixelSize, FT_UInt index) {
    const Key key{face, pixelSize, index};
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    CachedGlyph g;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      g.loaded = true;
      g.advance = slot->advance.x;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = bm.width;
      g.rows = bm.rows;
      g.coverage.resize(static_cast<size_t>(bm.width) * bm.rows);
      for (unsigned int row = 0; row < bm.rows; ++row)
        if (bm.width > 0)
          std::memcpy(g.coverage.data() + static_cast<size_t>(row) * bm.width,
                      bm.buffer + static_cast<long>(row) * bm.pitch, bm.width);
    }
    if (glyphs_.size() >= kMaxGlyphs || bytes_ + g.coverage.size() > kMaxBytes) {
      glyphs_.clear();
      bytes_ = 0;
    }
    bytes_ += g.coverage.size();
    return glyphs_.emplace(key, std::move(g)).first->second;
  }

 private:
  struct Key {
    FT_Face face;
    int pixelSize;
    FT_UInt index;
    bool operator==(const Key& o) const {
      return face == o.face && pixelSize == o.pixelSize && index == o.index;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.face) ^ (static_cast<size_t>(k.pixelSize) << 20) ^
             (static_cast<size_t>(k.index) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<Key, CachedGlyph, KeyHash> glyphs_;
  size_t bytes_ = 0;
};

GlyphCache& glyphCache() {
  static GlyphCache cache;
  return cache;
}

// The faces one text is drawn with: its font, and for each character that font lacks the
// installed font that has it.
class Faces {
 public:
  struct Glyph {
    FT_Face face = nullptr;
    FT_UInt index = 0;
  };

  bool open(const std::string& fontName, int pixelSize) {
    pixelSize_ = std::max(1, pixelSize);
    FontFallback::FontFile file;
    if (!FontFallback::fontForFamily(familyFromFontName(fontName), &file) &&
        !FontFallback::fontForFamily("Arial", &file))
      return false;
    primary_ = faceCache().face(file, pixelSize_);
    return primary_ != nullptr;
  }

  FT_Face primary() const { return primary_; }
  int pixelSize() const { return pixelSize_; }

  // The face and glyph that draw the character: the text's font when it has the
  // character, else a fallback font, else the text's font's missing-glyph box.
  Glyph glyph(char32_t c) const {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return it->second;
    Glyph g{primary_, FT_Get_Char_Index(primary_, c)};
    FontFallback::FontFile file;
    if (g.index == 0 && c >= 0x20 && FontFallback::fontFor(c, &file)) {
      if (FT_Face other = faceCache().face(file, pixelSize_)) {
        const FT_UInt index = FT_Get_Char_Index(other, c);
        if (index != 0) g = Glyph{other, index};
      }
    }
    return glyphs_.emplace(c, g).first->second;
  }

 private:
  FT_Face primary_ = nullptr;
  int pixelSize_ = 1;
  mutable std::unordered_map<char32_t, Glyph> glyphs_;
};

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

bool isRightToLeft(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC);
}

// A line in the order it is drawn: right-to-left runs (Hebrew, Arabic) turned round and
// Arabic letters in their joined forms, as FriBidi lays them out.
std::u32string visualLine(const std::u32string& line) {
  bool rtl = false;
  for (char32_t c : line) rtl = rtl || isRightToLeft(c);
  if (!rtl) return line;
  std::vector<FriBidiChar> in(line.begin(), line.end());
  std::vector<FriBidiChar> out(line.size() + 1, 0);
  FriBidiParType base = FRIBIDI_PAR_ON;
  if (fribidi_log2vis(in.data(), static_cast<FriBidiStrIndex>(in.size()), &base, out.data(),
                      nullptr, nullptr, nullptr) == 0)
    return line;
  std::u32string visual;
  visual.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const char32_t c = out[i];
    // The second letter of a ligature, and directional marks, take no room.
    if (c == 0xFEFF || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069))
      continue;
    visual.push_back(c);
  }
  return visual;
}

class Layout {
 public:
  explicit Layout(const Faces& faces) : faces_(faces) {
    const FT_Size_Metrics& m = faces.primary()->size->metrics;
    ascender_ = static_cast<int>(std::ceil(m.ascender / 64.0));
    descender_ = static_cast<int>(std::ceil(-m.descender / 64.0));
    lineHeight_ = static_cast<int>(std::ceil(m.height / 64.0));
    if (lineHeight_ <= 0) lineHeight_ = ascender_ + descender_;
  }

  // Makes room for the faces the text's characters are drawn with: a fallback font may
  // reach higher or lower than the text's own.
  void includeFacesOf(const std::u16string& text) {
    for (const auto& line : splitLines(text)) {
      for (char32_t c : visualLine(line)) {
        const FT_Face face = faces_.glyph(c).face;
        if (face == faces_.primary()) continue;
        const FT_Size_Metrics& m = face->size->metrics;
        ascender_ = std::max(ascender_, static_cast<int>(std::ceil(m.ascender / 64.0)));
        descender_ = std::max(descender_, static_cast<int>(std::ceil(-m.descender / 64.0)));
        lineHeight_ = std::max(lineHeight_, ascender_ + descender_);
      }
    }
  }

  // Pen positions (26.6) of the characters of a visual line, and its width in pixels.
  long placeLine(const std::u32string& visual, std::vector<long>* pens) const {
    long pen = 0;
    FT_UInt previous = 0;
    FT_Face previousFace = nullptr;
    if (pens != nullptr) pens->clear();
    for (char32_t c : visual) {
      const Advance& a = advance(c);
      // Kerning only between two glyphs of one face.
      if (a.glyph.face == previousFace && previous != 0 && a.glyph.index != 0 &&
          FT_HAS_KERNING(a.glyph.face)) {
        FT_Vector delta;
        if (FT_Get_Kerning(a.glyph.face, previous, a.glyph.index, FT_KERNING_DEFAULT, &delta) == 0)
          pen += delta.x;
      }
      if (pens != nullptr) pens->push_back(pen);
      pen += a.advance;
      previous = a.glyph.index;
      previousFace = a.glyph.face;
    }
    return static_cast<long>(std::ceil(pen / 64.0));
  }

  long lineWidth(const std::u32string& line) const { return placeLine(visualLine(line), nullptr); }

  // Width of the widest line and the height of all lines, in pixels.
  void measure(const std::u16string& text, long* w, long* h) const {
    const std::vector<std::u32string> lines = splitLines(text);
    long widest = 0;
    for (const auto& line : lines) widest = std::max(widest, lineWidth(line));
    *w = widest;
    *h = static_cast<long>(lines.size()) * lineHeight_;
  }

  const Faces& faces() const { return faces_; }
  int ascender() const { return ascender_; }
  int lineHeight() const { return lineHeight_; }

 private:
  struct Advance {
    Faces::Glyph glyph;
    long advance = 0;  // 26.6
  };
  // The wrap remeasures the text after every character: keep each glyph's
  // advance instead of loading it again.
  const Advance& advance(char32_t c) const {
    auto it = advances_.find(c);
    if (it != advances_.end()) return it->second;
    Advance a;
    a.glyph = faces_.glyph(c);
    const CachedGlyph& g = glyphCache().glyph(a.glyph.face, faces_.pixelSize(), a.glyph.index);
    if (g.loaded) a.advance = g.advance;
    return advances_.emplace(c, a).first->second;
  }

  const Faces& faces_;
  mutable std::unordered_map<char32_t, Advance> advances_;
  int ascender_ = 0;
  int descender_ = 0;
  int lineHeight_ = 0;
};

bool isBreakUnit(char16_t u) {
  static const char16_t kBreaks[] = u"!?.,-= ";
  for (const char16_t* b = kBreaks; *b != 0; ++b)
    if (*b == u) return true;
  return false;
}

// Character-wise wrap: break before the last break unit that still fits, or
// before the unit that overflowed; stop once a further line is below the box.
std::u16string wrap(const Layout& layout, const std::u16string& text, long boxW, long boxH) {
  std::u16string rebuilt;
  size_t breakPos = 0;
  for (char16_t unit : text) {
    rebuilt.push_back(unit);
    if (isBreakUnit(unit)) breakPos = rebuilt.size() - 1;
    long w = 0, h = 0;
    layout.measure(rebuilt, &w, &h);
    // The first line stays even when it is taller than the box (the box cuts it).
    if (boxH > 0 && h > std::max(boxH, static_cast<long>(layout.lineHeight()))) break;
    if (w > boxW) {
      const size_t at = breakPos != 0 ? breakPos : rebuilt.size() - 1;
      rebuilt.insert(rebuilt.begin() + static_cast<long>(at), u'\r');
      breakPos = 0;
    }
  }
  return rebuilt;
}

void drawGlyphs(const Layout& layout, const std::u16string& text, long blockW,
                int hAlign, long originX, long originY, const unsigned char rgb[3],
                unsigned char alpha, unsigned char* pixels, long W, long H) {
  const std::vector<std::u32string> lines = splitLines(text);
  std::vector<long> pens;
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::u32string line = visualLine(lines[li]);
    const long lw = layout.placeLine(line, &pens);
    long x0 = originX;
    if (hAlign == 2) x0 += blockW - lw;
    if (hAlign == 3) x0 += (blockW - lw) / 2;
    const long baseline = originY + static_cast<long>(li) * layout.lineHeight() + layout.ascender();
    for (size_t k = 0; k < line.size(); ++k) {
      const Faces::Glyph glyph = layout.faces().glyph(line[k]);
      const FT_Face face = glyph.face;
      const long pen = pens[k];
      const CachedGlyph& g = glyphCache().glyph(face, layout.faces().pixelSize(), glyph.index);
      if (!g.loaded) continue;
      const long gx = x0 + static_cast<long>(std::lround(pen / 64.0)) + g.left;
      const long gy = baseline - g.top;
      // The part of the glyph inside the picture.
      const long col0 = std::max(0L, -gx), col1 = std::min(static_cast<long>(g.width), W - gx);
      const long row0 = std::max(0L, -gy), row1 = std::min(static_cast<long>(g.rows), H - gy);
      for (long row = row0; row < row1; ++row) {
        const unsigned char* cover = g.coverage.data() + static_cast<size_t>(row) * g.width;
        unsigned char* p = pixels + ((gy + row) * W + gx + col0) * 4;
        for (long col = col0; col < col1; ++col, p += 4) {
          const unsigned int coverage = cover[col];
          if (coverage == 0) continue;
          // Premultiplied "over".
          const unsigned int a = coverage * alpha / 255;
          const unsigned int keep = 255 - a;
          for (int ch = 0; ch < 3; ++ch)
            p[ch] = static_cast<unsigned char>(rgb[ch] * a / 255 + p[ch] * keep / 255);
          p[3] = static_cast<unsigned char>(a + p[3] * keep / 255);
        }
      }
    }
  }
}

// What a text takes: its lines (wrapped to the box), the picture's size and where the
// block of lines sits in it.
struct TextBlock {
  std::u16string units;
  long w = 0, h = 0;        // the lines' extent
  long W = 0, H = 0;        // the picture
  long offX = 0, offY = 0;  // the lines in the picture, offY from the top
  int hAlign = 0;
};

// A layout file may ask for any size or area: sizes and areas beyond a million points
// are refused or cut, and so are pictures of more than 256 MiB.
constexpr long kMaxSide = 1L << 20;
constexpr long kMaxPixels = 1L << 26;

// Sizes of 0 and below draw at the smallest size (doubling a large negative one would overflow).
int pixelSizeOf(const FontDefinition& def) { return def.fontSize > 0 ? def.fontSize * 2 : 1; }

// Lays the text out in the layout's faces (opened at the definition's pixel size); false
// when it draws nothing or would be too large. Caller holds s_textMutex.
bool layOut(const std::u16string& text, const FontDefinition& def, Device::TextAlign align,
            Layout* layout, TextBlock* block) {
  layout->includeFacesOf(text);
  const auto boxSide = [](float points) {
    return points > 0 ? static_cast<long>(std::min(points, static_cast<float>(kMaxSide))) * 2 : 0L;
  };
  const long boxW = boxSide(def.dimensions.width);
  const long boxH = boxSide(def.dimensions.height);
  block->hAlign = static_cast<unsigned char>(align) & 0x0f;
  const int vAlign = (static_cast<unsigned char>(align) >> 4) & 0x0f;
  block->units = text;
  layout->measure(block->units, &block->w, &block->h);
  if (boxW > 0 && block->w > boxW) {
    block->units = wrap(*layout, block->units, boxW, boxH);
    layout->measure(block->units, &block->w, &block->h);
  }
  if (block->w <= 0 || block->h <= 0) return false;
  const long bw = boxW > 0 ? boxW : block->w;
  const long bh = boxH > 0 ? boxH : block->h;
  block->W = std::max(1L, bw);
  block->H = std::max(1L, bh);
  if (block->hAlign == 2) block->offX = bw - block->w;
  if (block->hAlign == 3) block->offX = (bw - block->w) / 2;
  if (vAlign == 2) block->offY = bh - block->h;
  if (vAlign == 3) block->offY = (bh - block->h) / 2;
  return block->W <= kMaxPixels / block->H;
}

// Everything layOut reads: the font, its pixel size, the box and the alignment, then the
// text.
// Appends the bytes of a number: keys compare exactly, with no decimal formatting.
template <typename T>
void appendBytes(std::string* key, T value) {
  key->append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string shapeKey(const std::string& text, const FontDefinition& def, Device::TextAlign align) {
  std::string k;
  k.reserve(def.fontName.size() + text.size() + 24);
  k += def.fontName;
  k += '\0';
  appendBytes(&k, pixelSizeOf(def));
  appendBytes(&k, def.dimensions.width);
  appendBytes(&k, def.dimensions.height);
  appendBytes(&k, static_cast<int>(align));
  k += text;
  return k;
}

// The sizes measured last, by shapeKey: screens measure the same titles and corner texts
// each time they are made. A text that gives no picture is kept as 0 x 0. Bounded by
// count, emptied when full. Guarded by s_textMutex.
class SizeCache {
 public:
  static constexpr size_t kMaxSizes = 1024;

  bool find(const std::string& key, int* width, int* height) const {
    auto it = sizes_.find(key);
    if (it == sizes_.end()) return false;
    *width = it->second.first;
    *height = it->second.second;
    return true;
  }
  void keep(const std::string& key, int width, int height) {
    if (sizes_.size() >= kMaxSizes) sizes_.clear();
    sizes_[key] = {width, height};
  }
  void clear() { sizes_.clear(); }
  size_t size() const { return sizes_.size(); }

 private:
  std::unordered_map<std::string, std::pair<int, int>> sizes_;
};

SizeCache& sizeCache() {
  static SizeCache cache;
  return cache;
}

// The pictures drawn last, by text and everything that shapes them: screens draw the same
// titles and corner texts each time they are made. Bounded by count and bytes, the oldest
// going first. Guarded by s_textMutex.
class PictureCache {
 public:
  static constexpr size_t kMaxPictures = 256;
  static constexpr size_t kMaxBytes = 4u << 20;

  static std::string key(const std::string& text, const FontDefinition& def, Device::TextAlign align) {
    std::string k = shapeKey(text, def, align);
    k += '\0';
    k.append(reinterpret_cast<const char*>(def.fontFillColor), sizeof def.fontFillColor);
    k += static_cast<char>(def.fontAlpha);
    return k;
  }

  // Copies the kept picture into out; false when there is none.
  bool find(const std::string& key, Data* out, int* width, int* height) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    order_.splice(order_.begin(), order_, it->second);
    const Picture& p = *it->second;
    out->copy(p.pixels.data(), static_cast<ssize_t>(p.pixels.size()));
    if (out->isNull()) return false;
    *width = p.width;
    *height = p.height;
    return true;
  }

  void keep(const std::string& key, const unsigned char* pixels, size_t bytes, int width, int height) {
    if (bytes > kMaxBytes / 4 || index_.count(key) != 0) return;
    order_.push_front(Picture{key, std::vector<unsigned char>(pixels, pixels + bytes), width, height});
    index_[key] = order_.begin();
    bytes_ += bytes;
    while (order_.size() > kMaxPictures || bytes_ > kMaxBytes) {
      bytes_ -= order_.back().pixels.size();
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  void clear() {
    order_.clear();
    index_.clear();
    bytes_ = 0;
  }
  size_t size() const { return order_.size(); }

 private:
  struct Picture {
    std::string key;
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
  };
  std::list<Picture> order_;
  std::unordered_map<std::string, std::list<Picture>::iterator> index_;
  size_t bytes_ = 0;
};

PictureCache& pictureCache() {
  static PictureCache cache;
  return cache;
}

}  // namespace

Data Device::getTextureDataForText(const char* text, const FontDefinition& textDefinition,
                                   TextAlign align, int& width, int& height,
                                   bool& premultiplied) {
  Data result;
  std::u16string units;
  if (text == nullptr || !StringUtils::UTF8ToUTF16(text, units)) units.clear();

  std::lock_guard<std::mutex> lock(s_textMutex);
  if (textDefinition.fontSize > kMaxSide) return result;
  const std::string key = units.empty() ? std::string() : PictureCache::key(text, textDefinition, align);
  int keptW = 0, keptH = 0;
  if (!key.empty() && pictureCache().find(key, &result, &keptW, &keptH)) {
    width = keptW;
    height = keptH;
    premultiplied = true;
    return result;
  }
  Faces faces;
  if (!faces.open(textDefinition.fontName, pixelSizeOf(textDefinition))) return result;
  Layout layout(faces);
  TextBlock block;
  if (!layOut(units, textDefinition, align, &layout, &block)) return result;

  const size_t bytes = static_cast<size_t>(block.W) * static_cast<size_t>(block.H) * 4;
  auto* pixels = static_cast<unsigned char*>(calloc(bytes, 1));
  if (pixels == nullptr) return result;
  drawGlyphs(layout, block.units, block.w, block.hAlign, block.offX, block.offY,
             textDefinition.fontFillColor, textDefinition.fontAlpha, pixels, block.W, block.H);
  // Full-size ints: a width of 32,768 pixels or more stays positive.
  width = static_cast<int>(block.W);
  height = static_cast<int>(block.H);
  if (!key.empty()) pictureCache().keep(key, pixels, bytes, width, height);
  result.fastSet(pixels, static_cast<ssize_t>(bytes));
  premultiplied = true;
  return result;
}

bool Device::getTextSizeForText(const char* text, const FontDefinition& textDefinition,
                                TextAlign align, int& width, int& height) {
  std::u16string units;
  if (text == nullptr || !StringUtils::UTF8ToUTF16(text, units) || units.empty()) return false;
  std::lock_guard<std::mutex> lock(s_textMutex);
  if (textDefinition.fontSize > kMaxSide) return false;
  const std::string key = shapeKey(text, textDefinition, align);
  int keptW = 0, keptH = 0;
  if (sizeCache().find(key, &keptW, &keptH)) {
    if (keptW <= 0) return false;
    width = keptW;
    height = keptH;
    return true;
  }
  Faces faces;
  // A font that does not open now may be found later: not kept.
  if (!faces.open(textDefinition.fontName, pixelSizeOf(textDefinition))) return false;
  Layout layout(faces);
  TextBlock block;
  if (!layOut(units, textDefinition, align, &layout, &block)) {
    sizeCache().keep(key, 0, 0);
    return false;
  }
  width = static_cast<int>(block.W);
  height = static_cast<int>(block.H);
  sizeCache().keep(key, width, height);
  return true;
}

void Device::TEST_forgetTextPictures() {
  std::lock_guard<std::mutex> lock(s_textMutex);
  pictureCache().clear();
  sizeCache().clear();
}

size_t Device::TEST_keptTextSizes() {
  std::lock_guard<std::mutex> lock(s_textMutex);
  return sizeCache().size();
}

size_t Device::TEST_keptTextPictures() {
  std::lock_guard<std::mutex> lock(s_textMutex);
  return pictureCache().size();
}

}  // namespace ge
