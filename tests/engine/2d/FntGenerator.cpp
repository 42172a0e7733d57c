/*
 * Rasterizes characters with FreeType into one 256 x 256 RGBA page, then saves the page as an
 * image and writes the glyph and kerning tables as a font description. Glyphs are packed in rows
 * from the top left, kerning is collected for every ordered pair of characters, and FreeType is
 * closed before anything is saved. The description comes last, so a page that cannot be saved
 * leaves no new description behind. The text and the binary form are built from the same two
 * tables.
 */
#include "tests/engine/2d/FntGenerator.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/platform/Image.h"

namespace zxtest {

namespace {

struct Glyph {
  uint32_t id;
  int x, y, w, h, xoffset, yoffset, xadvance;
};

// Writes the low byte first, whatever the host's byte order. A negative value keeps its low 16
// bits, so an offset of -1 is written as ff ff.
void put16(std::string* s, int v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

bool writeBitmapFont(const std::string& ttfPath, int pixelSize, const std::u32string& chars,
                     const std::string& fntPath, const std::string& pageName, bool binary) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel, so pixelSize * 64 asks
  // for pixelSize pixels. FT_Done_FreeType also closes a face the library still owns, which is why
  // the failure path closes none itself.
  if (FT_New_Face(library, ttfPath.c_str(), 0, &face) != 0 ||
      FT_Set_Char_Size(face, pixelSize * 64, pixelSize * 64, 72, 72) != 0) {
    FT_Done_FreeType(library);
    return false;
  }
  const int pageW = 256, pageH = 256;
  std::vector<unsigned char> rgba(pageW * pageH * 4, 0);
  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  const int lineHeight = static_cast<int>(face->size->metrics.height >> 6);
  std::vector<Glyph> glyphs;
  int penX = 0, penY = 0, rowH = 0;
  for (char32_t c : chars) {
    // A character that fails to load gets no record. One the font merely lacks loads as glyph 0,
    // the missing-glyph box, and does get one.
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    Glyph g{};
    g.id = c;
    g.xadvance = static_cast<int>(slot->metrics.horiAdvance >> 6);
    const int bw = static_cast<int>(slot->bitmap.width), bh = static_cast<int>(slot->bitmap.rows);
    // A glyph without a bitmap, such as a space, keeps an empty rectangle but is still recorded
    // for its advance.
    if (bw > 0 && bh > 0) {
      g.w = static_cast<int>(slot->metrics.width >> 6) + 2;
      g.h = static_cast<int>(slot->metrics.height >> 6) + 2;
      g.xoffset = static_cast<int>(slot->metrics.horiBearingX >> 6) + 1;
      // The bearing counts up from the baseline while yoffset counts down from the top of the
      // line: with an ascender of 19 and a bearing of 15 it is 19 - 15 - 1 = 3.
      g.yoffset = ascender - static_cast<int>(slot->metrics.horiBearingY >> 6) - 1;
      // Cells are kept one column apart. At penX 240 a cell 15 wide still fits (240 + 15 + 1 =
      // 256), and one 16 wide starts a new row below the tallest cell of this one.
      if (penX + g.w + 1 > pageW) {
        penX = 0;
        penY += rowH + 1;
        rowH = 0;
      }
      g.x = penX;
      g.y = penY;
      for (int j = 0; j < bh; ++j)
        for (int i = 0; i < bw; ++i) {
          const int px = penX + 1 + i, py = penY + 1 + j;
          // There is no second page: pixels beyond the edge are dropped, so the caller's
          // characters have to fit on this one.
          if (px >= pageW || py >= pageH) continue;
          unsigned char* p = &rgba[(py * pageW + px) * 4];
          p[0] = p[1] = p[2] = 255;
          // FreeType's rows are pitch bytes apart, which can be more than the bitmap's width.
          p[3] = slot->bitmap.buffer[j * slot->bitmap.pitch + i];
        }
      penX += g.w + 1;
      rowH = std::max(rowH, g.h);
    }
    glyphs.push_back(g);
  }
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, int>> kernings;
  if (FT_HAS_KERNING(face)) {
    for (char32_t a : chars)
      for (char32_t b : chars) {
        FT_Vector k;
        const FT_UInt ia = FT_Get_Char_Index(face, a), ib = FT_Get_Char_Index(face, b);
        // Index 0 stands for a character the font lacks, so such pairs are passed over.
        if (ia == 0 || ib == 0 || FT_Get_Kerning(face, ia, ib, FT_KERNING_DEFAULT, &k) != 0) continue;
        if ((k.x >> 6) != 0) kernings.push_back({{a, b}, static_cast<int>(k.x >> 6)});
      }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  ge::Image* image = new ge::Image();
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the directory is empty
  // and the page goes to the working directory.
  const std::string dir = fntPath.substr(0, fntPath.find_last_of('/') + 1);
  const bool saved = image->initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), pageW,
                                            pageH, 8, false) &&
                     image->saveToFile(dir + pageName, false);
  image->release();
  if (!saved) return false;

  std::string out;
  if (!binary) {
    std::ostringstream s;
    s << "info face=\"generated\" size=" << pixelSize << " bold=0 italic=0 padding=0,0,0,0\n";
    s << "common lineHeight=" << lineHeight << " base=" << ascender << " scaleW=" << pageW
      << " scaleH=" << pageH << " pages=1\n";
    s << "page id=0 file=\"" << pageName << "\"\n";
    s << "chars count=" << glyphs.size() << "\n";
    for (const Glyph& g : glyphs)
      s << "char id=" << g.id << " x=" << g.x << " y=" << g.y << " width=" << g.w
        << " height=" << g.h << " xoffset=" << g.xoffset << " yoffset=" << g.yoffset
        << " xadvance=" << g.xadvance << " page=0 chnl=15\n";
    s << "kernings count=" << kernings.size() << "\n";
    for (const auto& k : kernings)
      s << "kerning first=" << k.first.first << " second=" << k.first.second
        << " amount=" << k.second << "\n";
    out = s.str();
  } else {
    // After the signature and the version byte come blocks, each a type byte, a 32-bit length and
    // that many bytes.
    out = "BMF";
    out.push_back(3);
    std::string info(14, '\0');
    info[0] = static_cast<char>(pixelSize);
    info += "generated";
    info.push_back('\0');
    out.push_back(1);
    put32(&out, static_cast<uint32_t>(info.size()));
    out += info;
    std::string common;
    put16(&common, lineHeight);
    put16(&common, ascender);
    put16(&common, pageW);
    put16(&common, pageH);
    put16(&common, 1);
    common += std::string(5, '\0');
    out.push_back(2);
    put32(&out, static_cast<uint32_t>(common.size()));
    out += common;
    out.push_back(3);
    // The length counts the terminating NUL.
    put32(&out, static_cast<uint32_t>(pageName.size() + 1));
    out += pageName;
    out.push_back('\0');
    // A record takes 20 bytes: the 32-bit id, seven 16-bit numbers, then page 0 and channel 15 as
    // in the text form.
    std::string records;
    for (const Glyph& g : glyphs) {
      put32(&records, g.id);
      put16(&records, g.x);
      put16(&records, g.y);
      put16(&records, g.w);
      put16(&records, g.h);
      put16(&records, g.xoffset);
      put16(&records, g.yoffset);
      put16(&records, g.xadvance);
      records.push_back(0);
      records.push_back(15);
    }
    out.push_back(4);
    put32(&out, static_cast<uint32_t>(records.size()));
    out += records;
    // A pair takes 10 bytes. The block is written even without pairs, with length 0.
    std::string pairs;
    for (const auto& k : kernings) {
      put32(&pairs, k.first.first);
      put32(&pairs, k.first.second);
      put16(&pairs, k.second);
    }
    out.push_back(5);
    put32(&out, static_cast<uint32_t>(pairs.size()));
    out += pairs;
  }
  std::ofstream file(fntPath, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace zxtest
