/*
 * Checks pixel conversion in plain memory first, then, on the DrawGl fixture, what uploads leave
 * in GL and what the drawn pixels show. The GL tests take their textures from the fixture, which
 * releases them at the end, while the images are released by the tests themselves. Results are
 * read in three ways: from the texture's getters, from GL queries and read-back, and from pixels
 * drawn on a small target. Tests that bind a texture directly invalidate the engine's state cache
 * afterwards, since it does not see such binds. The default alpha format is shared by the whole
 * class, so a test that changes it sets it back to AUTO.
 */
#include "engine/renderer/Texture2D.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/math/Rect.h"
#include "engine/math/Vec2.h"
#include "engine/platform/FontDefinition.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/engine/renderer/GLCallLog.h"

namespace {

using ge::Texture2D;
using PF = Texture2D::PixelFormat;

// The conversion hands back either a buffer of its own or the input pointer itself when it has
// nothing to convert. The bytes are therefore copied out first, and freed only if the pointer
// differs from the input; freeing the vector's memory would corrupt the heap.
std::vector<uint8_t> convert(PF from, PF to, const std::vector<uint8_t>& in, PF* result) {
  unsigned char* out = nullptr;
  ssize_t outLen = 0;
  *result = Texture2D::convertDataToFormat(in.data(), static_cast<ssize_t>(in.size()), from, to,
                                           &out, &outLen);
  std::vector<uint8_t> bytes(out, out + outLen);
  if (out != in.data()) std::free(out);
  return bytes;
}

// Grey 0x80 to RGB565 keeps the top 5, 6 and 5 bits, 16, 32 and 16, which pack to 0x8410 and are
// stored as 0x10, 0x84. Colour to grey is weighted: full red gives 76 and full green 150. An alpha
// of 127 falls just below the one-bit threshold, so white becomes 0xFFFE in RGB5A1.
TEST(Texture2DConversion, Table) {
  static const struct {
    PF from;
    PF to;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;  // 16-bit words little-endian
  } cases[] = {
      {PF::I8, PF::RGB565, {0x80}, {0x10, 0x84}},
      {PF::I8, PF::RGBA4444, {0x80}, {0x8F, 0x88}},
      {PF::I8, PF::RGB5A1, {0x80}, {0x21, 0x84}},
      {PF::I8, PF::AI88, {0x80}, {0x80, 0xFF}},
      {PF::I8, PF::RGBA8888, {0x80}, {0x80, 0x80, 0x80, 0xFF}},
      {PF::RGB888, PF::I8, {255, 0, 0}, {76}},
      {PF::RGBA8888, PF::RGB5A1, {255, 255, 255, 127}, {0xFE, 0xFF}},
      {PF::AI88, PF::A8, {10, 200}, {200}},
      {PF::AI88, PF::RGBA8888, {10, 200}, {10, 10, 10, 200}},
      {PF::RGBA8888, PF::AI88, {0, 255, 0, 9}, {150, 9}},
      {PF::RGBA8888, PF::RGB888, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
      // A trailing partial pixel is ignored.
      {PF::RGB888, PF::RGBA8888, {1, 2, 3, 4}, {1, 2, 3, 255}},
  };
  for (const auto& c : cases) {
    PF result;
    EXPECT_EQ(c.out, convert(c.from, c.to, c.in, &result))
        << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
    EXPECT_EQ(c.to, result);
  }
}

// For a pair it does not convert, the function reports the source format rather than the wanted
// one, and passes the input pointer and length through. A caller must go by the returned format
// and must not free the result blindly.
TEST(Texture2DConversion, UnofferedPairsReturnTheInput) {
  static const struct { PF from; PF to; } cases[] = {
      {PF::RGB888, PF::A8}, {PF::I8, PF::A8}, {PF::RGB565, PF::RGBA8888},
      {PF::RGBA8888, PF::RGBA8888}, {PF::RGBA8888, PF::AUTO},
  };
  const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6};
  for (const auto& c : cases) {
    unsigned char* out = nullptr;
    ssize_t outLen = 0;
    EXPECT_EQ(c.from, Texture2D::convertDataToFormat(in.data(), 6, c.from, c.to, &out, &outLen));
    EXPECT_EQ(in.data(), out);
    EXPECT_EQ(6, outLen);
  }
}

// A format can be known and still have no name, so callers of getStringForFormat have to expect
// null. NONE and AUTO describe no stored pixels and count 0 bits.
TEST(Texture2DFormats, NamesAndBits) {
  EXPECT_EQ(nullptr, Texture2D::getStringForFormat(PF::PVRTC4A));
  EXPECT_EQ(nullptr, Texture2D::getStringForFormat(PF::BGRA8888));
  EXPECT_STREQ("AI88", Texture2D::getStringForFormat(PF::AI88));
  EXPECT_EQ(0, Texture2D::getBitsPerPixelForFormat(PF::NONE));
  EXPECT_EQ(0, Texture2D::getBitsPerPixelForFormat(PF::AUTO));
  EXPECT_EQ(16, Texture2D::getBitsPerPixelForFormat(PF::AI88));
  EXPECT_STREQ("I16", Texture2D::getStringForFormat(PF::I16));
  EXPECT_EQ(16, Texture2D::getBitsPerPixelForFormat(PF::I16));
  EXPECT_EQ(13u, Texture2D::getPixelFormatInfoMap().size());
}

// The inset stored under a null frame is the fallback for frames without one of their own: 0x20
// was not added and gets 1, and the first frame falls back to 1 once its entry is removed. The
// frame addresses are made up, so these calls may use them only as keys and never follow them.
TEST(Texture2DNinePatch, CapInsetsPerFrame) {
  auto* t = new Texture2D();
  EXPECT_FALSE(t->hasNinePatchInfo());
  auto* frame = reinterpret_cast<ge::SpriteFrame*>(0x10);
  t->addSpriteFrameCapInset(nullptr, ge::Rect(1, 2, 3, 4));
  t->addSpriteFrameCapInset(frame, ge::Rect(5, 6, 7, 8));
  EXPECT_TRUE(t->hasNinePatchInfo());
  EXPECT_EQ(5.0f, t->getSpriteFrameCapInset(frame).origin.x);
  EXPECT_EQ(1.0f, t->getSpriteFrameCapInset(reinterpret_cast<ge::SpriteFrame*>(0x20)).origin.x);
  t->removeSpriteFrameCapInset(frame);
  EXPECT_EQ(1.0f, t->getSpriteFrameCapInset(frame).origin.x);
  t->release();
}

// Textures made through texture() belong to the fixture, so a test may leave early through a
// failed ASSERT without leaking them. They are released before the base TearDown, while what the
// base set up still stands.
class Texture2DGl : public zxtest::DrawGl {
 protected:
  Texture2D* texture() {
    auto* t = new Texture2D();
    owned_.push_back(t);
    return t;
  }
  void TearDown() override {
    for (Texture2D* t : owned_) t->release();
    owned_.clear();
    DrawGl::TearDown();
  }
  std::vector<Texture2D*> owned_;
};

// The alignment is the largest of 8, 4, 2 and 1 that divides the bytes of a row. RGB888 of width 3
// has rows of 9 bytes and needs 1, width 4 has 12 and gets 4, RGBA8888 of width 8 has 32 and gets
// 8, and AI88 of width 3 has 6 and gets 2. A larger value would make GL skip padding that the data
// does not have.
TEST_F(Texture2DGl, UnpackAlignmentFollowsTheRowSize) {
  static const struct { PF format; int width; int alignment; } cases[] = {
      {PF::RGB888, 3, 1}, {PF::RGB888, 4, 4}, {PF::RGBA8888, 8, 8}, {PF::AI88, 3, 2},
  };
  for (const auto& c : cases) {
    // Sized for four bytes a pixel and two rows, so it is enough for each format in the table;
    // data longer than the pixels need is accepted.
    std::vector<uint8_t> bytes(static_cast<size_t>(c.width) * 4 * 2, 0x55);
    Texture2D* t = texture();
    ASSERT_TRUE(t->initWithData(bytes.data(), static_cast<ssize_t>(bytes.size()), c.format,
                                c.width, 2, ge::Size()));
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(c.alignment, alignment) << static_cast<int>(c.format) << " width " << c.width;
  }
}

TEST_F(Texture2DGl, RejectedUploads) {
  Texture2D* t = texture();
  ge::MipmapInfo level;
  EXPECT_FALSE(t->initWithMipmaps(&level, 0, PF::RGBA8888, 1, 1));
  EXPECT_FALSE(t->initWithMipmaps(&level, 1, PF::PVRTC4, 1, 1));
  const uint8_t px[4] = {};
  EXPECT_FALSE(t->updateWithData(px, 0, 0, 1, 1)) << "no GL name";
  // The GL refuses a negative size: a failure; the texture keeps the new GL name and the
  // size of its last good upload.
  ASSERT_TRUE(t->initWithData(px, 4, PF::RGBA8888, 1, 1, ge::Size()));
  // Kept to show that the failed upload below has already replaced the name, although size and
  // format still describe the earlier upload.
  const GLuint first = t->getName();
  EXPECT_FALSE(t->initWithData(px, 4, PF::RGBA8888, -1, 1, ge::Size()));
  EXPECT_NE(0u, t->getName());
  EXPECT_NE(first, t->getName());
  EXPECT_EQ(1, t->getPixelsWide());
  EXPECT_EQ(PF::RGBA8888, t->getPixelFormat());
  // The next upload of that size makes the storage anew rather than updating nothing.
  ASSERT_TRUE(t->initWithData(px, 4, PF::RGBA8888, 1, 1, ge::Size()));
  // The width is asked of GL because getPixelsWide() said 1 even after the failed upload; only GL
  // can tell that level 0 has storage again.
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, t->getName());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glBindTexture(GL_TEXTURE_2D, 0);
  ge::GL::invalidateStateCache();
  EXPECT_EQ(1, width);
}

// A PVR file whose header promises 16 x 16 RGBA pixels and holds 4 bytes of them.
std::vector<uint8_t> shortPvr() {
  // The header is 52 bytes, and fields not set here stay zero. Numbers are stored with the lowest
  // byte first, which put32 does whatever the byte order of the machine. 16 x 16 RGBA pixels would
  // need 1024 bytes, but the length field and the data agree on 4, so the file is consistent in
  // itself and only the picture is too short.
  std::vector<uint8_t> file(52, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(4, 16);    // height
  put32(8, 16);    // width
  put32(16, 0x12);  // RGBA8888
  put32(20, 4);    // data length
  std::memcpy(file.data() + 44, "PVR!", 4);
  file.insert(file.end(), {1, 2, 3, 4});
  return file;
}

// The buffer behind the pointers is a full 1024 bytes in most cases, so a refusal comes from the
// stated length alone. AI88 needs 16 * 16 * 2 = 512 bytes and is offered 511.
TEST_F(Texture2DGl, LevelsShorterThanTheirPixelsAreRefused) {
  const std::vector<uint8_t> four(4, 0x55);
  std::vector<uint8_t> full(16 * 16 * 4, 0x55);
  EXPECT_FALSE(texture()->initWithData(four.data(), 4, PF::RGBA8888, 16, 16, ge::Size()));
  EXPECT_FALSE(texture()->initWithData(full.data(), 16 * 16 * 2 - 1, PF::AI88, 16, 16,
                                       ge::Size()));
  // The first level is whole and the second is one byte short of 8 * 8 * 4 = 256, so a check of
  // the first level only would let this through.
  const ge::MipmapInfo levels[2] = {{full.data(), 16 * 16 * 4}, {full.data(), 8 * 8 * 4 - 1}};
  EXPECT_FALSE(texture()->initWithMipmaps(levels, 2, PF::RGBA8888, 16, 16)) << "second level";
  const ge::MipmapInfo whole[2] = {{full.data(), 16 * 16 * 4}, {full.data(), 8 * 8 * 4}};
  EXPECT_TRUE(texture()->initWithMipmaps(whole, 2, PF::RGBA8888, 16, 16));
  // A null pointer with length 0 is exempt from the length check: it asks for storage whose pixels
  // come later.
  EXPECT_TRUE(texture()->initWithData(nullptr, 0, PF::RGBA8888, 16, 16, ge::Size()))
      << "storage without pixels";

  // The image keeps the short level as the file gives it; the texture refuses it, and
  // initWithImage reports that.
  const std::vector<uint8_t> file = shortPvr();
  auto* image = new ge::Image();
  ASSERT_TRUE(image->initWithImageData(file.data(), static_cast<ssize_t>(file.size())));
  EXPECT_EQ(4, image->getDataLen());
  EXPECT_FALSE(texture()->initWithImage(image));
  image->release();
}

// An image decoded from bytes; the caller releases it.
ge::Image* decoded(const std::vector<uint8_t>& file) {
  // EXPECT is used because a gtest ASSERT can only return from a void function. The image is thus
  // returned, and has to be released, even when decoding failed.
  auto* image = new ge::Image();
  EXPECT_TRUE(image->initWithImageData(file.data(), static_cast<ssize_t>(file.size())));
  return image;
}

TEST_F(Texture2DGl, ImageFormatComesFromTheDefaultAlphaFormat) {
  // 2 x 2 true-colour TGA: an RGB888 image.
  std::vector<uint8_t> tga(18, 0);
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 24;
  // Four pixels of three bytes each follow the 18-byte header.
  tga.insert(tga.end(), 12, 0x80);
  // 4 x 4 RGBA8888 PVR with its 2 x 2 level.
  std::vector<uint8_t> pvr = shortPvr();
  // Cutting back to 52 bytes drops the four data bytes of shortPvr and keeps its header. Writing
  // one byte of height, width and length is enough, since the new values fit in it and the higher
  // bytes are already zero. The 80 bytes are 4 * 4 * 4 = 64 for the first level and 2 * 2 * 4 = 16
  // for the second.
  pvr.resize(52);
  pvr[4] = pvr[8] = 4;
  pvr[20] = 80;
  pvr.insert(pvr.end(), 80, 0x40);

  ge::Image* rgb = decoded(tga);
  ge::Image* levels = decoded(pvr);
  ASSERT_EQ(PF::RGB888, rgb->getRenderFormat());
  ASSERT_EQ(2, levels->getNumberOfMipmaps());
  // With one argument the default format decides, and wanted is not used; with two, the argument
  // wins over the default. AUTO keeps the image's own format, so the TGA stays RGB888. An image
  // with several levels is uploaded in its own format in each case, which is why the last column
  // does not change.
  static const struct {
    PF defaultFormat;
    bool oneArgument;
    PF wanted;
    PF expected, expectedForLevels;
  } cases[] = {
      {PF::RGBA8888, true, PF::NONE, PF::RGBA8888, PF::RGBA8888},
      {PF::RGBA4444, true, PF::NONE, PF::RGBA4444, PF::RGBA8888},
      {PF::AUTO, true, PF::NONE, PF::RGB888, PF::RGBA8888},
      {PF::RGBA8888, false, PF::AUTO, PF::RGB888, PF::RGBA8888},
      {PF::RGBA8888, false, PF::RGB565, PF::RGB565, PF::RGBA8888},
  };
  for (const auto& c : cases) {
    Texture2D::setDefaultAlphaPixelFormat(c.defaultFormat);
    Texture2D* a = texture();
    Texture2D* b = texture();
    const bool madeA = c.oneArgument ? a->initWithImage(rgb) : a->initWithImage(rgb, c.wanted);
    const bool madeB =
        c.oneArgument ? b->initWithImage(levels) : b->initWithImage(levels, c.wanted);
    // Set back before the ASSERT below, which may leave the test early and would otherwise hand
    // the changed default to later tests.
    Texture2D::setDefaultAlphaPixelFormat(PF::AUTO);
    // c is a reference into the array, so the difference of the addresses is the row number.
    const int row = static_cast<int>(&c - cases);
    ASSERT_TRUE(madeA && madeB) << "case " << row;
    EXPECT_EQ(c.expected, a->getPixelFormat()) << "case " << row;
    EXPECT_EQ(c.expectedForLevels, b->getPixelFormat()) << "case " << row;
    EXPECT_TRUE(b->hasMipmaps()) << "case " << row;
  }
  rgb->release();
  levels->release();
}

// The texels of level 0 as RGBA bytes.
std::vector<uint8_t> texels(Texture2D* t) {
  // GL returns RGBA whatever format the texture is stored in, so four bytes a pixel is the right
  // size for each. The size comes from the getters, so the texture must have been uploaded
  // successfully.
  std::vector<uint8_t> bytes(static_cast<size_t>(t->getPixelsWide()) * t->getPixelsHigh() * 4);
  glBindTexture(GL_TEXTURE_2D, t->getName());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  ge::GL::invalidateStateCache();
  return bytes;
}

TEST_F(Texture2DGl, StringsGoThroughTheDevice) {
  ge::FontDefinition def;
  def.fontName = "Arial";
  def.fontSize = 12;
  def.dimensions = ge::Size(120, 30);
  EXPECT_FALSE(texture()->initWithString(nullptr, def));
  EXPECT_FALSE(texture()->initWithString("", def));
  ge::FontDefinition badVertical = def;
  // The vertical alignment is checked before the scale is stored: below, refused keeps the initial
  // 1.0, while undrawn passes the check, fails later in the device and has 3.0.
  badVertical.vertAlignment = 3;
  EXPECT_FALSE(texture()->initWithString("Hi", badVertical));
  // The scale is the texture's once the text and alignments pass, also when the device
  // then draws nothing (a size past what it renders).
  ge::FontDefinition huge = def;
  huge.fontSize = 1 << 21;
  Texture2D* undrawn = texture();
  EXPECT_FALSE(undrawn->initWithString("Hi", huge, 3.0f));
  EXPECT_EQ(3.0f, undrawn->getTextScale());
  Texture2D* refused = texture();
  EXPECT_FALSE(refused->initWithString("Hi", badVertical, 3.0f));
  EXPECT_EQ(1.0f, refused->getTextScale());

  // Horizontal alignments other than 0 and 1 are right.
  auto picture = [&](int alignment, float scale) {
    // Works on a copy, so def keeps its own alignment for the cases further down.
    ge::FontDefinition d = def;
    d.alignment = alignment;
    Texture2D* t = texture();
    EXPECT_TRUE(t->initWithString("Hi", d, scale)) << alignment;
    return t;
  };
  Texture2D* right = picture(2, 1.0f);
  // 5 draws the same picture as 2, while 0 and 1 differ from it. Those two differences also show
  // that the box is wide enough for the alignment to move the text; otherwise the equality would
  // prove nothing.
  EXPECT_EQ(texels(right), texels(picture(5, 1.0f)));
  EXPECT_NE(texels(right), texels(picture(1, 1.0f)));
  EXPECT_NE(texels(right), texels(picture(0, 1.0f)));
  EXPECT_EQ(PF::RGBA8888, right->getPixelFormat()) << "default alpha format AUTO";
  EXPECT_TRUE(right->hasPremultipliedAlpha()) << "the device's bitmaps are premultiplied";

  // The scale multiplies the font size and the box, and is kept as the text scale.
  Texture2D* doubled = picture(2, 2.0f);
  EXPECT_EQ(2.0f, doubled->getTextScale());
  // Size 12 and a box of 120 x 30 at scale 2 must give the same texels as size 24 and 240 x 60 at
  // scale 1.
  ge::FontDefinition big = def;
  big.alignment = 2;
  big.fontSize = 24;
  big.dimensions = ge::Size(240, 60);
  Texture2D* big1 = texture();
  ASSERT_TRUE(big1->initWithString("Hi", big, 1.0f));
  EXPECT_EQ(big1->getPixelsWide(), doubled->getPixelsWide());
  EXPECT_EQ(big1->getPixelsHigh(), doubled->getPixelsHigh());
  EXPECT_EQ(texels(big1), texels(doubled));

  // The second form: the size truncated, white fill, at the view's scale.
  ge::FontDefinition viewDef = def;
  viewDef.alignment = 2;
  viewDef.vertAlignment = 1;
  Texture2D* byDefinition = texture();
  ASSERT_TRUE(byDefinition->initWithString("Hi", viewDef));
  Texture2D* byArguments = texture();
  // 12.9 becomes 12, the size in viewDef; rounding to 13 would give another picture.
  ASSERT_TRUE(byArguments->initWithString("Hi", "Arial", 12.9f, ge::Size(120, 30), 2, 1));
  EXPECT_EQ(Texture2D::textScaleOfView(), byArguments->getTextScale());
  EXPECT_EQ(texels(byDefinition), texels(byArguments));
  EXPECT_FALSE(texture()->initWithString("Hi", "Arial", 12, ge::Size(), 0, 3));

  // Another default alpha format converts the picture.
  Texture2D::setDefaultAlphaPixelFormat(PF::RGBA4444);
  Texture2D* t4444 = texture();
  const bool made = t4444->initWithString("Hi", def, 1.0f);
  // Reset before the ASSERT, so that a failure does not leave the changed default behind.
  Texture2D::setDefaultAlphaPixelFormat(PF::AUTO);
  ASSERT_TRUE(made);
  EXPECT_EQ(PF::RGBA4444, t4444->getPixelFormat());
}

// A 16-bit slice goes up as luminance-alpha: low byte in luminance, high byte in alpha.
TEST_F(Texture2DGl, SixteenBitSliceAsLuminanceAlphaKeepsBothBytes) {
  // The samples step by 4099, which is 0x1003, so neighbours differ in both bytes: from seed
  // 0x0102 the next is 0x1105. From 0xF0A5 the next would be 0x100A8 and is cut to 0x00A8. A
  // swapped or lost byte therefore shows in the comparison.
  const int n = 4;
  auto slice = [&](uint16_t seed) {
    std::vector<uint16_t> samples(n * n);
    for (int i = 0; i < n * n; ++i) samples[i] = static_cast<uint16_t>(seed + i * 4099);
    return samples;
  };
  Texture2D* t = texture();
  // Nearest filtering makes a pixel show one texel exactly. It is set once, before the first
  // upload, and has to carry over to the new name that the second upload makes.
  t->setAliasTexParameters();
  for (uint16_t seed : {uint16_t(0x0102), uint16_t(0xF0A5)}) {
    const std::vector<uint16_t> samples = slice(seed);
    const GLuint before = t->getName();
    {
      zxtest::ScopedGLCallLog log;
      ASSERT_TRUE(t->initWithData(samples.data(), n * n * 2, PF::AI88, n, n, ge::Size()));
      // On the first pass the texture has no name yet, so there is nothing to delete.
      if (before)
        EXPECT_EQ(1, log.count("glDeleteTextures(" + std::to_string(before) + ")"))
            << "every upload makes a new name";
    }
    clear();
    t->drawInRect(ge::Rect(-1, -1, 2, 2));
    // Each texel covers 4 x 4 pixels, and y counts from the bottom: y = 0 reads sample row 3 and y
    // = 15 reads row 0.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        // drawInRect shows texture row 0 at the top.
        const uint16_t v = samples[(n - 1 - y / 4) * n + x / 4];
        const zxtest::Pixel p = pixel(x, y);
        ASSERT_EQ(v & 0xFF, p.r) << x << "," << y << " seed " << seed;
        ASSERT_EQ(v >> 8, p.a) << x << "," << y << " seed " << seed;
      }
  }
}

// Every upload deletes the texture's name and makes a new one, also one of the same size
// and format.
TEST_F(Texture2DGl, OtherUploadsDeleteTheFirstName) {
  // 256 bytes cover the largest step, 8 x 8 in RGBA8888; smaller steps use only the front of the
  // buffer.
  std::vector<uint8_t> bytes(8 * 8 * 4, 0x33);
  const ge::MipmapInfo levels[2] = {{bytes.data(), 4 * 4 * 4}, {bytes.data(), 2 * 2 * 4}};
  static const struct {
    const char* what;
    PF format;
    int width, levels;
    bool newName;
  } steps[] = {
      {"first", PF::RGBA8888, 4, 1, true},    {"same", PF::RGBA8888, 4, 1, true},
      {"wider", PF::RGBA8888, 8, 1, true},    {"other format", PF::RGB888, 8, 1, true},
      {"two levels", PF::RGBA8888, 4, 2, true}, {"after levels", PF::RGBA8888, 4, 1, true},
  };
  Texture2D* t = texture();
  for (const auto& s : steps) {
    const GLuint before = t->getName();
    zxtest::ScopedGLCallLog log;
    const bool ok = s.levels == 2
                        ? t->initWithMipmaps(levels, 2, s.format, s.width, s.width)
                        : t->initWithData(bytes.data(), static_cast<ssize_t>(bytes.size()), s.format,
                                          s.width, s.width, ge::Size());
    ASSERT_TRUE(ok) << s.what;
    // The delete call is counted because GL may give out a deleted number again, so comparing
    // names would not prove a deletion. On the first step the name is 0 and no delete of it may
    // appear.
    const int deleted = log.count("glDeleteTextures(" + std::to_string(before) + ")");
    EXPECT_EQ(s.newName && before != 0 ? 1 : 0, deleted) << s.what;
    if (!s.newName) EXPECT_EQ(before, t->getName()) << s.what;
    EXPECT_NE(0u, t->getName()) << s.what;
  }
}

TEST_F(Texture2DGl, UpdateWithDataReplacesASubRectangle) {
  Texture2D* t = texture();
  t->setAliasTexParameters();
  std::vector<uint8_t> rgba(4 * 4 * 4, 0);
  ASSERT_TRUE(t->initWithData(rgba.data(), 64, PF::RGBA8888, 4, 4, ge::Size()));
  const uint8_t red[4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  ASSERT_TRUE(t->updateWithData(red, 2, 0, 2, 2));  // texture rows 0-1, columns 2-3
  t->drawInRect(ge::Rect(-1, -1, 2, 2));
  // At 4 pixels a texel, the written columns 2-3 and rows 0-1 cover x and y from 8 to 15. The
  // other two probes lie to the left of that square and below it and must still be transparent.
  EXPECT_EQ(255, pixel(12, 14).r);  // top right on screen
  EXPECT_EQ(0, pixel(3, 14).a);
  EXPECT_EQ(0, pixel(12, 3).a);
}

TEST_F(Texture2DGl, DrawAtPointSpansThePixelsTimesMaxSAndT) {
  // 2 x 2: row 0 red, blue; row 1 green, white. Positions are clip coordinates here.
  const uint8_t rgba[16] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255};
  Texture2D* t = texture();
  t->setAliasTexParameters();
  ASSERT_TRUE(t->initWithData(rgba, 16, PF::RGBA8888, 2, 2, ge::Size()));
  clear();
  // The size is the pixel size times the largest coordinates, 2 * 1 = 2 clip units each way, which
  // from (-1, -1) fills the target.
  t->drawAtPoint(ge::Vec2(-1, -1));
  EXPECT_EQ(255, pixel(3, 12).r) << "row 0 at the top";
  EXPECT_EQ(255, pixel(12, 12).b);
  EXPECT_EQ(255, pixel(3, 3).g);
  EXPECT_EQ(255, pixel(12, 3).r);

  // Half the coordinates: half the size from the point, and only texel (0, 0).
  t->setMaxS(0.5f);
  t->setMaxT(0.5f);
  clear();
  t->drawAtPoint(ge::Vec2(-1, -1));
  // The quad is now 2 * 0.5 = 1 unit wide and high and covers pixels 0 to 7. This pixel was green
  // with the full coordinates and turns red, since only the first texel is left in range; the
  // probes at 12 lie outside the quad.
  const zxtest::Pixel inside = pixel(3, 3);
  EXPECT_TRUE(inside.r == 255 && inside.g == 0 && inside.b == 0) << inside.r << "," << inside.g;
  EXPECT_EQ(0, pixel(12, 3).a);
  EXPECT_EQ(0, pixel(3, 12).a);
  EXPECT_EQ("<Texture2D | Name = " + std::to_string(t->getName()) +
                " | Dimensions = 2 x 2 | Coordinates = (0.50, 0.50)>",
            t->getDescription());
}

TEST_F(Texture2DGl, SingleLevelImageGivesItsPremultipliedFlag) {
  const uint8_t rgba[4] = {10, 20, 30, 40};
  for (bool premultiplied : {true, false}) {
    auto* image = new ge::Image();
    ASSERT_TRUE(image->initWithRawData(rgba, 4, 1, 1, 8, premultiplied));
    // The flag must come from the image whichever format is asked for, so a conversion to RGBA4444
    // may not lose or set it.
    for (PF wanted : {PF::NONE, PF::RGBA4444}) {
      Texture2D* t = texture();
      ASSERT_TRUE(t->initWithImage(image, wanted));
      EXPECT_EQ(premultiplied, t->hasPremultipliedAlpha()) << int(wanted);
    }
    image->release();
  }
}

TEST_F(Texture2DGl, AliasParametersOnlyWhenChanging) {
  Texture2D* t = texture();
  // The choice is remembered, and the first upload applies it, as the GL_NEAREST read below shows.
  t->setAliasTexParameters();  // no GL name yet: only the flag
  EXPECT_FALSE(t->isAntiAlias());
  std::vector<uint8_t> rgba(16, 0);
  ASSERT_TRUE(t->initWithData(rgba.data(), 16, PF::RGBA8888, 2, 2, ge::Size()));
  GLint filter = 0;
  glBindTexture(GL_TEXTURE_2D, t->getName());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(GL_NEAREST, filter);
  t->setAntiAliasTexParameters();
  // GL answers for the texture bound at this moment, so this query counts on the call before it
  // leaving t bound.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(GL_LINEAR, filter);
  glBindTexture(GL_TEXTURE_2D, 0);
  ge::GL::invalidateStateCache();
  EXPECT_EQ(2, t->getPixelsWide());
  EXPECT_EQ(1.0f, t->getMaxS());
  EXPECT_NE(nullptr, t->getGLProgram());
}

}  // namespace
