#pragma once
#include <vector>

namespace j2k {

/// Per-component geometry and sample format of an image, in component order.
struct J2kImageDims {
  struct Component {
    long height = 0;
    long width = 0;
    int bitDepth = 8;
    bool isSigned = false;
  };
  std::vector<Component> components;
};

/// Bytes per raw sample word for precision P: (P + 7) / 8.
inline int bytesPerSample(int precision) { return (precision + 7) / 8; }

}  // namespace j2k
