/*
 * Checks how opaque runs along a picture's top row and left column become cap insets. Canvases are
 * painted pixel by pixel, turned into images and given to the parser whole, as part of a larger
 * image or as a rotated frame. The row yields x and width, the column y and height, and the
 * content scale factor divides all four. That factor belongs to the shared Director, so the
 * fixture puts it back to 1 after each test.
 */
#include "engine/platform/NinePatchImageParser.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/platform/Director.h"
#include "engine/platform/Image.h"

namespace {

/// An RGBA image of width x height, transparent, with the given opaque pixels.
struct Canvas {
  int w, h;
  std::vector<unsigned char> px;
  Canvas(int width, int height) : w(width), h(height), px(width * height * 4, 0) {}
  // Writes only the alpha byte, so colours stay 0. Pixels are stored row by row with four bytes
  // each: (3, 0) sets byte 15. Coordinates are not checked against the canvas.
  void set(int x, int y, unsigned char alpha = 255) { px[(y * w + x) * 4 + 3] = alpha; }
  // Each call makes a new image that the caller must release.
  ge::Image* image() const {
    auto* img = new ge::Image();
    EXPECT_TRUE(img->initWithRawData(px.data(), px.size(), w, h, 8));
    return img;
  }
};

/// The 10 x 10 picture: top row opaque at x 3-5, left column at y 2-6.
Canvas markers(int ox = 0, int oy = 0, int w = 10, int h = 10) {
  // The offset moves the marks without clipping, so ox + 5 must stay below w and oy + 6 below h.
  // Offset (7, 4) in a 24 x 20 canvas reaches x 12 and y 10.
  Canvas c(w, h);
  for (int x = 3; x <= 5; ++x) c.set(ox + x, oy);
  for (int y = 2; y <= 6; ++y) c.set(ox, oy + y);
  return c;
}

/// The same picture stored turned clockwise, as sprite sheets store rotated frames:
/// picture pixel (x, y) lies at (9 - y, x).
Canvas markersRotated() {
  Canvas c(10, 10);
  // The top row (y = 0) becomes column 9, and the left column (x = 0) becomes row 0, filled from x
  // 7 down to x 3.
  for (int x = 3; x <= 5; ++x) c.set(9 - 0, x);
  for (int y = 2; y <= 6; ++y) c.set(9 - y, 0);
  return c;
}

void expectRect(const ge::Rect& want, const ge::Rect& got, const char* what) {
  EXPECT_FLOAT_EQ(want.origin.x, got.origin.x) << what;
  EXPECT_FLOAT_EQ(want.origin.y, got.origin.y) << what;
  EXPECT_FLOAT_EQ(want.size.width, got.size.width) << what;
  EXPECT_FLOAT_EQ(want.size.height, got.size.height) << what;
}

class NinePatchImageParserTest : public ::testing::Test {
 protected:
  // Checks exists() first so that tests which never touched the Director do not create one here.
  void TearDown() override {
    if (ge::Director::exists()) ge::Director::getInstance()->setContentScaleFactor(1.0f);
  }
};

TEST_F(NinePatchImageParserTest, MarkersGiveTheInsetsInPoints) {
  ge::Image* img = markers().image();
  ge::NinePatchImageParser parser(img);
  // Pixels 3 to 5 make a width of 3, and pixels 2 to 6 a height of 5.
  expectRect(ge::Rect(3, 2, 3, 5), parser.parseCapInset(), "factor 1");
  ge::Director::getInstance()->setContentScaleFactor(2.0f);
  // The same parser gives halved values, so the factor is applied at each parse and not fixed at
  // construction.
  expectRect(ge::Rect(1.5f, 1, 1.5f, 2.5f), parser.parseCapInset(), "factor 2");
  img->release();
}

TEST_F(NinePatchImageParserTest, RotatedFrameGivesTheSameInsetsAsUpright) {
  ge::Image* upright = markers().image();
  ge::Image* rotated = markersRotated().image();
  ge::NinePatchImageParser a(upright, ge::Rect(0, 0, 10, 10), false);
  ge::NinePatchImageParser b(rotated, ge::Rect(0, 0, 10, 10), true);
  expectRect(a.parseCapInset(), b.parseCapInset(), "rotated");
  expectRect(ge::Rect(3, 2, 3, 5), b.parseCapInset(), "rotated");
  upright->release();
  rotated->release();
}

TEST_F(NinePatchImageParserTest, FrameInsideALargerImage) {
  ge::Image* img = markers(7, 4, 24, 20).image();
  ge::NinePatchImageParser parser;
  // Insets count from the frame's corner: the marks start at image pixel (10, 4) and (7, 6), yet
  // the result is still (3, 2).
  parser.setSpriteFrameInfo(img, ge::Rect(7, 4, 10, 10), false);
  expectRect(ge::Rect(3, 2, 3, 5), parser.parseCapInset(), "sub-frame");
  img->release();
}

TEST_F(NinePatchImageParserTest, RunEdges) {
  // 255 then 128: the run restarts at the change.
  Canvas c = markers();
  // Column 2 is opaque and columns 3 to 5 are half transparent, so the inset must start at 3, not
  // at 2.
  c.set(2, 0, 255);
  c.set(3, 0, 128);
  c.set(4, 0, 128);
  c.set(5, 0, 128);
  ge::Image* img = c.image();
  EXPECT_FLOAT_EQ(3, ge::NinePatchImageParser(img).parseCapInset().origin.x);
  img->release();
  // A run that reaches the last pixel has end 0: a negative width.
  Canvas d = markers();
  // The run covers x 3 to 9 and never closes, so the width is 0 - 3 = -3.
  for (int x = 3; x < 10; ++x) d.set(x, 0);
  img = d.image();
  const ge::Rect r = ge::NinePatchImageParser(img).parseCapInset();
  EXPECT_FLOAT_EQ(3, r.origin.x);
  EXPECT_FLOAT_EQ(-3, r.size.width);
  img->release();
}

TEST_F(NinePatchImageParserTest, FrameOutsideTheImageReadsNothing) {
  ge::Image* img = markers().image();
  // The frame would span pixels 4 to 13 of a 10-pixel image, so the parser returns a zero
  // rectangle without reading.
  ge::NinePatchImageParser parser(img, ge::Rect(4, 4, 10, 10), false);
  expectRect(ge::Rect::ZERO, parser.parseCapInset(), "outside");
  // The frame size is given upright. Rotation swaps the sides, so the height of 12 exceeds the
  // image's width of 10.
  parser.setSpriteFrameInfo(img, ge::Rect(0, 0, 10, 12), true);  // stored 12 wide
  expectRect(ge::Rect::ZERO, parser.parseCapInset(), "rotated outside");
  expectRect(ge::Rect::ZERO, ge::NinePatchImageParser().parseCapInset(), "no image");
  img->release();
}

TEST_F(NinePatchImageParserTest, Names) {
  // The match is case-sensitive and needs at least one character before ".9.png".
  static const struct { const char* name; bool nine; } cases[] = {
      {"button.9.png", true}, {".9.png", false}, {"button.9.PNG", false},
      {"a.9.png", true},      {"button.png", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.nine, ge::NinePatchImageParser::hasNinePatchName(c.name)) << c.name;
}

}  // namespace
