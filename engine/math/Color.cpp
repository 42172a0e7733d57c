/*
 * Converts between byte and float colours, compares them across types and defines the named
 * constants. Float channels become bytes through toByte, while some mixed comparisons go the other
 * way and divide the byte by 255. The first kind accepts a range of floats for one byte, the
 * second a single float value, so the order of the operands in a mixed comparison matters.
 */
#include "engine/math/Color.h"

#include <cmath>

namespace ge {

namespace {

// channel * 255 truncated towards zero; the low 8 bits become the byte, so 1.5
// gives 126 (382 modulo 256). Values beyond the integer range (and NaN) have no
// defined truncation and give 0.
uint8_t toByte(float channel) {
  const float scaled = channel * 255.0f;
  // The test is written negated because a comparison with NaN is false, which sends NaN down this
  // path too.
  if (!(std::fabs(scaled) < 2147483648.0f)) return 0;
  // Going through a signed integer gives negatives a defined wrap: -0.5 becomes -127, whose low
  // byte is 129.
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFFu);
}

}  // namespace

Color3B::Color3B(const Color4B& color) : r(color.r), g(color.g), b(color.b) {}

Color3B::Color3B(const Color4F& color)
    : r(toByte(color.r)), g(toByte(color.g)), b(toByte(color.b)) {}

bool Color3B::operator==(const Color3B& right) const {
  return r == right.r && g == right.g && b == right.b;
}

bool Color3B::operator==(const Color4B& right) const {
  // A colour without alpha counts as opaque, so the other side must have alpha 255.
  return r == right.r && g == right.g && b == right.b && right.a == 255;
}

bool Color3B::operator==(const Color4F& right) const {
  // Exact float comparison: a byte of 127 matches 127 / 255.0f but not 0.5f.
  return right.a == 1.0f && right.r == r / 255.0f && right.g == g / 255.0f &&
         right.b == b / 255.0f;
}

Color4B::Color4B(const Color4F& color)
    : r(toByte(color.r)), g(toByte(color.g)), b(toByte(color.b)), a(toByte(color.a)) {}

bool Color4B::operator==(const Color4B& right) const {
  return r == right.r && g == right.g && b == right.b && a == right.a;
}

bool Color4B::operator==(const Color3B& right) const {
  return r == right.r && g == right.g && b == right.b && a == 255;
}

bool Color4B::operator==(const Color4F& right) const {
  // Compares after truncation, so 0.5f (127.5) matches a byte of 127.
  return r == toByte(right.r) && g == toByte(right.g) && b == toByte(right.b) &&
         a == toByte(right.a);
}

bool Color4F::operator==(const Color4F& right) const {
  return r == right.r && g == right.g && b == right.b && a == right.a;
}

bool Color4F::operator==(const Color3B& right) const {
  // Alpha is compared as a float and not through toByte, so 0.999f fails although the other
  // channels tolerate such differences.
  return a == 1.0f && right.r == toByte(r) && right.g == toByte(g) && right.b == toByte(b);
}

bool Color4F::operator==(const Color4B& right) const {
  return r == right.r / 255.0f && g == right.g / 255.0f && b == right.b / 255.0f &&
         a == right.a / 255.0f;
}

// The constructors used for these constants are constexpr and the arguments literals, so they are
// set before any dynamic initialisation runs and other static objects can read them.
const Color3B Color3B::WHITE(255, 255, 255);
const Color3B Color3B::YELLOW(255, 255, 0);
const Color3B Color3B::GREEN(0, 255, 0);
const Color3B Color3B::BLUE(0, 0, 255);
const Color3B Color3B::RED(255, 0, 0);
const Color3B Color3B::MAGENTA(255, 0, 255);
const Color3B Color3B::BLACK(0, 0, 0);
const Color3B Color3B::ORANGE(255, 127, 0);
const Color3B Color3B::GRAY(166, 166, 166);

const Color4B Color4B::WHITE(255, 255, 255, 255);
const Color4B Color4B::YELLOW(255, 255, 0, 255);
const Color4B Color4B::GREEN(0, 255, 0, 255);
const Color4B Color4B::BLUE(0, 0, 255, 255);
const Color4B Color4B::RED(255, 0, 0, 255);
const Color4B Color4B::MAGENTA(255, 0, 255, 255);
const Color4B Color4B::BLACK(0, 0, 0, 255);
const Color4B Color4B::ORANGE(255, 127, 0, 255);
const Color4B Color4B::GRAY(166, 166, 166, 255);

const Color4F Color4F::WHITE(1, 1, 1, 1);
const Color4F Color4F::YELLOW(1, 1, 0, 1);
const Color4F Color4F::GREEN(0, 1, 0, 1);
const Color4F Color4F::BLUE(0, 0, 1, 1);
const Color4F Color4F::RED(1, 0, 0, 1);
const Color4F Color4F::MAGENTA(1, 0, 1, 1);
const Color4F Color4F::BLACK(0, 0, 0, 1);
// 0.5f truncates to 127, which agrees with the byte versions of this colour.
const Color4F Color4F::ORANGE(1, 0.5f, 0, 1);
const Color4F Color4F::GRAY(0.65f, 0.65f, 0.65f, 1);

}  // namespace ge
