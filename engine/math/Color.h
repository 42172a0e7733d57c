#pragma once

#include <cstdint>

namespace ge {

struct Color4B;
struct Color4F;

/// Three bytes r, g, b.
struct Color3B {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;

  constexpr Color3B() {}
  constexpr Color3B(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}
  /// Drops alpha.
  explicit Color3B(const Color4B& color);
  /// Each channel times 255, truncated; the low 8 bits are kept (no rounding,
  /// no clamping).
  explicit Color3B(const Color4F& color);

  bool operator==(const Color3B& right) const;
  /// r, g, b equal and right's alpha 255.
  bool operator==(const Color4B& right) const;
  /// right's alpha exactly 1 and each float channel equal to this channel / 255.
  bool operator==(const Color4F& right) const;
  bool operator!=(const Color3B& right) const { return !(*this == right); }
  bool operator!=(const Color4B& right) const { return !(*this == right); }
  bool operator!=(const Color4F& right) const { return !(*this == right); }

  static const Color3B WHITE, YELLOW, GREEN, BLUE, RED, MAGENTA, BLACK, ORANGE, GRAY;
};

/// Four bytes r, g, b, a.
struct Color4B {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  constexpr Color4B() {}
  constexpr Color4B(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
      : r(red), g(green), b(blue), a(alpha) {}
  /// Alpha 255.
  explicit constexpr Color4B(const Color3B& color) : r(color.r), g(color.g), b(color.b), a(255) {}
  /// Each channel times 255, truncated; the low 8 bits are kept.
  explicit Color4B(const Color4F& color);

  bool operator==(const Color4B& right) const;
  /// r, g, b equal and this alpha 255.
  bool operator==(const Color3B& right) const;
  /// Every byte equal to the float channel converted to a byte.
  bool operator==(const Color4F& right) const;
  bool operator!=(const Color4B& right) const { return !(*this == right); }
  bool operator!=(const Color3B& right) const { return !(*this == right); }
  bool operator!=(const Color4F& right) const { return !(*this == right); }

  static const Color4B WHITE, YELLOW, GREEN, BLUE, RED, MAGENTA, BLACK, ORANGE, GRAY;
};

/// Four floats r, g, b, a, nominally 0 to 1.
struct Color4F {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;

  constexpr Color4F() {}
  constexpr Color4F(float red, float green, float blue, float alpha)
      : r(red), g(green), b(blue), a(alpha) {}
  /// Each channel / 255, alpha 1.
  explicit constexpr Color4F(const Color3B& color)
      : r(color.r / 255.0f), g(color.g / 255.0f), b(color.b / 255.0f), a(1.0f) {}
  /// Each channel / 255.
  explicit constexpr Color4F(const Color4B& color)
      : r(color.r / 255.0f), g(color.g / 255.0f), b(color.b / 255.0f), a(color.a / 255.0f) {}

  bool operator==(const Color4F& right) const;
  /// Alpha exactly 1 and the bytes equal to this channels converted to bytes.
  bool operator==(const Color3B& right) const;
  /// Every float channel equal to the byte / 255.
  bool operator==(const Color4B& right) const;
  bool operator!=(const Color4F& right) const { return !(*this == right); }
  bool operator!=(const Color3B& right) const { return !(*this == right); }
  bool operator!=(const Color4B& right) const { return !(*this == right); }

  static const Color4F WHITE, YELLOW, GREEN, BLUE, RED, MAGENTA, BLACK, ORANGE, GRAY;
};

}  // namespace ge
