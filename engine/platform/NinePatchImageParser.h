#pragma once
#include <string>

#include "engine/math/Rect.h"

namespace ge {

class Image;

/// Reads the stretch markers of a nine-patch picture (a ".9.png" file, or such a frame of
/// a sprite sheet, possibly stored turned by 90 degrees): a run of opaque pixels in the
/// top row marks the horizontal stretchable part, one in the left column the vertical.
/// The image is not owned and must stay alive while parsing; its pixels must be RGBA8888.
class NinePatchImageParser {
 public:
  NinePatchImageParser() = default;
  /// The whole image, not rotated.
  explicit NinePatchImageParser(Image* image);
  /// @param frame [in] the part of the image that holds the picture, markers included, pixels.
  NinePatchImageParser(Image* image, const Rect& frame, bool rotated);
  virtual ~NinePatchImageParser() = default;

  void setSpriteFrameInfo(Image* image, const Rect& frame, bool rotated);
  /// True when the name is longer than 6 characters and ends with ".9.png" (case-sensitive).
  static bool hasNinePatchName(const std::string& fileName);
  static bool isNinePatchImage(const std::string& fileName) { return hasNinePatchName(fileName); }
  /// The cap insets in points. Rect::ZERO when there is no RGBA8888 image, or when the
  /// frame does not lie inside the image.
  Rect parseCapInset() const;

 private:
  struct Run {
    int start = 0;
    int end = 0;
  };
  Run scan(int x, int y, int length, int stepX, int stepY) const;
  int frameWidth() const;
  int frameHeight() const;

  Image* image_ = nullptr;
  Rect imageFrame_ = Rect::ZERO;
  bool rotated_ = false;
};

}  // namespace ge
