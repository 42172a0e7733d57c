#pragma once

#include <string>

#include "engine/math/Size.h"

namespace ge {

/// What the text path knows about a system-font label; labels fill it and the
/// device's text renderer reads the name, size, dimensions and fill.
struct FontDefinition {
  std::string fontName;
  int fontSize = 0;
  int alignment = 1;          // horizontal: 0 left, 1 centre, 2 right
  int vertAlignment = 0;      // 0 top, 1 centre, 2 bottom
  Size dimensions;            // 0 by 0: unbounded
  unsigned char fontFillColor[3] = {255, 255, 255};
  unsigned char fontAlpha = 255;
  struct Shadow {
    bool shadowEnabled = false;
    Size shadowOffset;
    float shadowBlur = 0;
    float shadowOpacity = 0;
  } shadow;
  struct Stroke {
    bool strokeEnabled = false;
    unsigned char strokeColor[3] = {0, 0, 0};
    unsigned char strokeAlpha = 255;
    float strokeSize = 0;
  } stroke;
};

}  // namespace ge
