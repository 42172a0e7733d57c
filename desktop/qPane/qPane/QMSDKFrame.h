#pragma once
// A rendered frame and the interface of its receiver (the view's frame sink).
#include <cstdint>

namespace QMSDK {

/// One frame: pixelCount x 4 bytes (red, green, blue, alpha), rows of width pixels, the
/// bottom row of the view first. Made with new, its pixels with new[]; a producer makes
/// none when width x height < 1, and every frame it hands over is RGBA.
struct FrameRecord {
  int32_t pixelCount;
  uint8_t* pixels;
  int32_t width;
  int32_t height;
};

/// Receives finished frames on the rendering thread. Which side frees a frame is the
/// receiver's contract (the view node takes it over). Not deleted through this interface.
class CCallbackBase {
 public:
  /// @param channel 0 from every producer; receivers ignore it.
  virtual void receive(int channel, FrameRecord* frame) = 0;

 protected:
  ~CCallbackBase() = default;
};

}  // namespace QMSDK
