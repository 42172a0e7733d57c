#pragma once

#include <cstdint>
#include <string>

#include "public/imageSDK/viewer/rzVRVolume.h"

namespace rzImageSDK {

/// The ray caster's volume descriptor, under the sweep's name for it.
using vrVolumeDesc = vrVolumeInfo;

/// One frame of a sweep: the oriented box through which the turned volume is seen, in the
/// file as 96 little-endian bytes followed by width x height x 3 RGB bytes.
struct vrFrameRecord {
  float transform[16];  ///< row-major: rotation rows 0-2, translation column 3, row 3 0 0 0 1
  int32_t width;
  int32_t height;
  float spacing0;  ///< mm along the first axis
  float spacing1;
  int32_t depth;
  float spacing2;
  uint8_t* pixels;  ///< in memory the RGB buffer; written to the file as 0
};
static_assert(sizeof(vrFrameRecord) == 96, "frame record layout");

/// Message ids: progress (a float, frame / steps) and a frame (payload, posted only while
/// someone observes it: a vrFrameRecord made with new whose pixels were made with new[];
/// both belong to the handler).
constexpr int kSweepProgressMessage = 9150;
constexpr int kSweepFrameMessage = 9151;

/// Writes a file of frames showing a volume turning once about one of its axes: each
/// frame is ray cast (maximum intensity through the window) from a camera looking along
/// the frame's third axis at the volume's centre.
/// Threads: writeSweep runs on the calling thread; its notifications reach their
/// observers on the main thread and refer to nothing of the sweep.
class vrRotationSweep {
 public:
  vrRotationSweep() = default;

  void setWindowLevel(float width, float centre) {
    width_ = width;
    centre_ = centre;
  }
  /// Clamped to 1 .. 360.
  void setSteps(int steps) { steps_ = steps < 1 ? 1 : (steps > 360 ? 360 : steps); }
  int getSteps() const { return steps_; }

  /// axis 0 turns about X, 1 about Y, any other value about Z.
  /// @return false when the file cannot be opened (nothing posted) or a write fails.
  bool writeSweep(const vrVolumeDesc& volume, int axis, const std::string& path);

  /// The record of frame i (pixels null), as writeSweep makes it.
  vrFrameRecord frameRecord(const vrVolumeDesc& volume, int axis, int frame) const;

 private:
  float width_ = 255.0f;
  float centre_ = 128.0f;
  int steps_ = 100;
};

}  // namespace rzImageSDK
