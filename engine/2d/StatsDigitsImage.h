#pragma once
#include <cstddef>

namespace ge {

/// The glyph strip of the statistics labels, a PNG held in the program: 12 x 32 pixel
/// cells for the characters "." to "z" in one row (make_stats_digits.py draws it).
extern const unsigned char kStatsDigitsPng[];
extern const size_t kStatsDigitsPngSize;
constexpr int kStatsGlyphWidth = 12;
constexpr int kStatsGlyphHeight = 32;
constexpr char kStatsFirstChar = '.';

}  // namespace ge
