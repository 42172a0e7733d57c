// The value types are handed to GL and to raw-array routines as packed floats
// and bytes, and copied freely in drawing code.
#include <type_traits>

#include <gtest/gtest.h>

#include "engine/math/AffineTransform.h"
#include "engine/math/Color.h"
#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Rect.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"

namespace {

// Trivial copying allows bytewise copies, standard layout lets the address of the first member
// stand for the object, and the exact size rules out padding and hidden pointers. A type must meet
// the three conditions together to be passed as a raw array.
template <class T, size_t kBytes>
constexpr bool packedValue() {
  return std::is_trivially_copyable<T>::value && std::is_standard_layout<T>::value &&
         sizeof(T) == kBytes;
}

// These checks run at compile time, so adding a member or a virtual method to one of the types
// stops the build.
static_assert(packedValue<ge::Vec2, 8>(), "Vec2");
static_assert(packedValue<ge::Vec3, 12>(), "Vec3");
static_assert(packedValue<ge::Vec4, 16>(), "Vec4");
static_assert(packedValue<ge::Quaternion, 16>(), "Quaternion");
static_assert(packedValue<ge::Mat4, 64>(), "Mat4");
static_assert(packedValue<ge::Size, 8>(), "Size");
static_assert(packedValue<ge::Rect, 16>(), "Rect");
static_assert(packedValue<ge::AffineTransform, 24>(), "AffineTransform");
// Three bytes with no fourth for padding, so an array of these colours has a stride of 3.
static_assert(packedValue<ge::Color3B, 3>(), "Color3B");
static_assert(packedValue<ge::Color4B, 4>(), "Color4B");
static_assert(packedValue<ge::Color4F, 16>(), "Color4F");

TEST(Layout, RectIsXYWidthHeight) {
  const ge::Rect r(1, 2, 3, 4);
  // Walking on from origin.x must reach the size without a gap.
  const float* f = &r.origin.x;
  EXPECT_EQ(1.0f, f[0]);
  EXPECT_EQ(2.0f, f[1]);
  EXPECT_EQ(3.0f, f[2]);
  EXPECT_EQ(4.0f, f[3]);
}

TEST(Layout, IdentityConstantIsData) {
  // The identity is symmetric, so this shows the stored values but says nothing about row or
  // column order.
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(expected[i], ge::Mat4::IDENTITY.m[i]) << i;
  EXPECT_TRUE(ge::Mat4().equalsIdentity());
  EXPECT_EQ(ge::Vec2(0, 0), ge::Vec2::ZERO);
}

}  // namespace
