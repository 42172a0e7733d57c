#include "engine/renderer/Texture2D.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/math/Rect.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/engine/renderer/GLCallLog.h"

namespace {

using ge::Texture2D;
using PF = Texture2D::PixelFormat;

std::vector<uint8_t> convert(PF from, PF to, const std::vector<uint8_t>& in, PF* result) {
  unsigned char* out = nullptr;
  ssize_t outLen = 0;
  *result = Texture2D::convertDataToFormat(in.data(), static_cast<ssize_t>(in.size()), from, to,
                                           &out, &outLen);
  std::vector<uint8_t> bytes(out, out + outLen);
  if (out != in.data()) std::free(out);
  return bytes;
}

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

TEST_F(Texture2DGl, UnpackAlignmentFollowsTheRowSize) {
  static const struct { PF format; int width; int alignment; } cases[] = {
      {PF::RGB888, 3, 1}, {PF::RGB888, 4, 4}, {PF::RGBA8888, 8, 8}, {PF::AI88, 3, 2},
  };
  for (const auto& c : cases) {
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
  // The GL refuses a negative size: a failure, and no GL name is left behind.
  const uint8_t px[4] = {};
  EXPECT_FALSE(t->initWithData(px, 4, PF::RGBA8888, -1, 1, ge::Size()));
  EXPECT_EQ(0u, t->getName());
  EXPECT_FALSE(t->updateWithData(px, 0, 0, 1, 1)) << "no GL name";
}

// A 16-bit slice goes up as luminance-alpha: low byte in luminance, high byte in alpha.
TEST_F(Texture2DGl, SixteenBitSliceAsLuminanceAlphaKeepsBothBytes) {
  const int n = 4;
  auto slice = [&](uint16_t seed) {
    std::vector<uint16_t> samples(n * n);
    for (int i = 0; i < n * n; ++i) samples[i] = static_cast<uint16_t>(seed + i * 4099);
    return samples;
  };
  Texture2D* t = texture();
  t->setAliasTexParameters();
  for (uint16_t seed : {uint16_t(0x0102), uint16_t(0xF0A5)}) {
    const std::vector<uint16_t> samples = slice(seed);
    const GLuint before = t->getName();
    {
      zxtest::ScopedGLCallLog log;
      ASSERT_TRUE(t->initWithData(samples.data(), n * n * 2, PF::AI88, n, n, ge::Size()));
      if (before) EXPECT_EQ(0, log.count("glDeleteTextures")) << "updated in place";
    }
    const GLuint name = t->getName();
    clear();
    t->drawInRect(ge::Rect(-1, -1, 2, 2));
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        // drawInRect shows texture row 0 at the top.
        const uint16_t v = samples[(n - 1 - y / 4) * n + x / 4];
        const zxtest::Pixel p = pixel(x, y);
        ASSERT_EQ(v & 0xFF, p.r) << x << "," << y << " seed " << seed;
        ASSERT_EQ(v >> 8, p.a) << x << "," << y << " seed " << seed;
      }
    if (seed != 0x0102) EXPECT_EQ(name, t->getName()) << "same size and format: same name";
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
  EXPECT_EQ(255, pixel(12, 14).r);  // top right on screen
  EXPECT_EQ(0, pixel(3, 14).a);
  EXPECT_EQ(0, pixel(12, 3).a);
}

TEST_F(Texture2DGl, AliasParametersOnlyWhenChanging) {
  Texture2D* t = texture();
  t->setAliasTexParameters();  // no GL name yet: only the flag
  EXPECT_FALSE(t->isAntiAlias());
  std::vector<uint8_t> rgba(16, 0);
  ASSERT_TRUE(t->initWithData(rgba.data(), 16, PF::RGBA8888, 2, 2, ge::Size()));
  GLint filter = 0;
  glBindTexture(GL_TEXTURE_2D, t->getName());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(GL_NEAREST, filter);
  t->setAntiAliasTexParameters();
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(GL_LINEAR, filter);
  glBindTexture(GL_TEXTURE_2D, 0);
  ge::GL::invalidateStateCache();
  EXPECT_EQ(2, t->getPixelsWide());
  EXPECT_EQ(1.0f, t->getMaxS());
  EXPECT_NE(nullptr, t->getGLProgram());
}

}  // namespace
