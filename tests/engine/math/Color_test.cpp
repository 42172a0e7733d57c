/*
 * Fixes the rules for converting colours between bytes and floats and for comparing them across
 * types. Floats are scaled by 255 and cut to a byte without clamping, and bytes are divided by 255
 * on the way back. A mixed comparison converts one side first, so its answer can change when the
 * operands are swapped.
 */
#include <gtest/gtest.h>

#include "engine/math/Color.h"

namespace {

TEST(Color, FloatToByteTruncatesAndWraps) {
  static const struct {
    float in;
    int out;
  } cases[] = {
      {1.0f, 255}, {0.5f, 127},   // 127.5 truncated
      {0.0f, 0},   {1.5f, 126},   // 382 modulo 256
      {-0.5f, 129},               // -127 in two's complement
  };
  for (const auto& c : cases) {
    const ge::Color4B b(ge::Color4F(c.in, 0, 0, 1));
    EXPECT_EQ(c.out, b.r) << c.in;
    const ge::Color3B b3(ge::Color4F(0, c.in, 0, 1));
    EXPECT_EQ(c.out, b3.g) << c.in;
  }
  const ge::Color4B orange(ge::Color4F(1, 0.5f, 0, 1));
  EXPECT_EQ(ge::Color4B(255, 127, 0, 255), orange);
}

TEST(Color, ConversionsBetweenTypes) {
  EXPECT_EQ(ge::Color4B(1, 2, 3, 255), ge::Color4B(ge::Color3B(1, 2, 3)));
  EXPECT_EQ(ge::Color3B(1, 2, 3), ge::Color3B(ge::Color4B(1, 2, 3, 4)));
  const ge::Color4F f(ge::Color4B(255, 0, 51, 0));
  EXPECT_EQ(ge::Color4F(1, 0, 51 / 255.0f, 0), f);
  // A three-channel colour has no alpha to carry over, so it becomes opaque.
  EXPECT_EQ(1.0f, ge::Color4F(ge::Color3B(0, 0, 0)).a);
  EXPECT_EQ(ge::Color4F(), ge::Color4F(0, 0, 0, 0));
  EXPECT_EQ(ge::Color4B(), ge::Color4B(0, 0, 0, 0));
}

TEST(Color, MixedComparisons) {
  EXPECT_TRUE(ge::Color3B::WHITE == ge::Color4B::WHITE);
  // The three-channel side counts as alpha 255, so 254 already differs.
  EXPECT_FALSE(ge::Color3B(255, 255, 255) == ge::Color4B(255, 255, 255, 254));
  EXPECT_TRUE(ge::Color4B(255, 255, 255, 254) != ge::Color3B(255, 255, 255));
  EXPECT_TRUE(ge::Color3B::BLUE == ge::Color4F::BLUE);
  EXPECT_FALSE(ge::Color3B::BLUE == ge::Color4F(0, 0, 1, 0.5f));  // alpha must be 1
  // Color4F == Color3B converts the floats to bytes; the other way divides.
  EXPECT_TRUE(ge::Color4F::ORANGE == ge::Color3B::ORANGE);
  EXPECT_FALSE(ge::Color3B::ORANGE == ge::Color4F::ORANGE);  // 127/255 is not 0.5
  // Here the left operand's type decides: as bytes both greens are 127, but as floats 127 / 255 is
  // about 0.498 against 0.5.
  EXPECT_TRUE(ge::Color4B::ORANGE == ge::Color4F::ORANGE);
  EXPECT_FALSE(ge::Color4F::ORANGE == ge::Color4B::ORANGE);
  // Both sides go through the same division, so the floats match exactly.
  EXPECT_TRUE(ge::Color4F(ge::Color4B::GRAY) == ge::Color4B::GRAY);
}

TEST(Color, NamedConstants) {
  EXPECT_EQ(ge::Color3B(166, 166, 166), ge::Color3B::GRAY);
  EXPECT_EQ(ge::Color4B(255, 0, 255, 255), ge::Color4B::MAGENTA);
  // The byte and float greys are separate values: 0.65 x 255 = 165.75 would truncate to 165, not
  // 166.
  EXPECT_EQ(ge::Color4F(0.65f, 0.65f, 0.65f, 1), ge::Color4F::GRAY);
  EXPECT_EQ(ge::Color4F(0, 0, 0, 1), ge::Color4F::BLACK);
  EXPECT_EQ(ge::Color3B(255, 255, 0), ge::Color3B::YELLOW);
}

}  // namespace
