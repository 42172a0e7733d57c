#pragma once
// The road from the image SDK's volume driver to a volume view made by a layer above it.
// The application installs a factory once at start-up; the driver asks it for one frame
// source per viewport and shows the frames the source hands back. Header only: the
// factory slot is an inline function's static, one per process.
#include <cstdint>

namespace rzImageSDK {

class rzImageData;
struct rzVRPreset;

/// One rendered frame: width x height pixels of 4 bytes (red, green, blue, alpha 255; the
/// colour already composited over the view's background), rows of width pixels back to
/// back, the bottom row of the view first. Owned by the source; valid during the call only.
struct rzVolumeFrame {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
};

/// A camera pose for the view (96 bytes): position, focal point and view-up in the
/// volume's world millimetres, near and far clipping distances, parallel scale.
struct rzVolumeCamera {
  double position[3];
  double focalPoint[3];
  double viewUp[3];
  double clippingRange[2];
  double parallelScale;
};
static_assert(sizeof(rzVolumeCamera) == 96, "the view reads the camera as 96 bytes");

/// Receives a source's frames on the main thread, in the order they were rendered.
class rzVolumeFrameReceiver {
 public:
  virtual void onVolumeFrame(const rzVolumeFrame& frame) = 0;

 protected:
  ~rzVolumeFrameReceiver() = default;
};

/// One off-screen volume view rendering on a worker thread of its own.
/// Threads: every operation on the main thread; requests are queued and run in order on
/// the view's worker, so a value read back (getWindowLevel) follows a request only after
/// the worker has run it. Frames reach the receiver on the main thread, from the main
/// loop's scheduler, never from inside these calls.
/// Lifetime: the receiver must outlive the source or its stop(); no frame is delivered
/// after stop() returns. Deleting a source stops it first.
class rzVolumeViewSource {
 public:
  virtual ~rzVolumeViewSource() = default;

  /// Resizes the view in pixels; it renders at the new size from its next cycle.
  virtual void setSize(float width, float height) = 0;
  virtual void getSize(float* width, float* height) const = 0;

  /// Shows a volume (retained until the view has taken it). Without a preset a CT volume
  /// gets the default colour ramp over its window on black, a PT volume is shown on white,
  /// any other on black. The camera, when given, is copied and applied with the volume.
  virtual void setVolume(rzImageData* volume, const rzVRPreset* preset,
                         const rzVolumeCamera* camera) = 0;
  /// Copied; applies the preset's transfer functions and background to the shown volume.
  /// When its thumbnailScope is not 0, the next frame is also written to its thumbnail
  /// path and announced as 9148 to that scope.
  virtual void setPreset(const rzVRPreset& preset) = 0;
  /// Copied; only the newest queued camera is applied.
  virtual void setCamera(const rzVolumeCamera& camera) = 0;
  /// Absolute window width and centre.
  virtual void setWindowLevel(float width, float centre) = 0;
  /// Deltas of width and centre; queued deltas add up.
  virtual void changeWindowLevel(float widthDelta, float centreDelta) = 0;
  /// 256 entries of red, green, blue; copied.
  virtual void setColors(const uint8_t table[768]) = 0;
  /// While the user drags: frames at low quality.
  virtual void beginInteraction() = 0;
  /// The drag ended: frames at `factor` (1.0 when factor <= 0).
  virtual void endInteraction(float factor) = 0;
  /// Width and centre the view last applied (unchanged outputs before any).
  virtual void getWindowLevel(float* width, float* centre) const = 0;
  /// Stops the worker and waits for it; idempotent.
  virtual void stop() = 0;
};

/// Makes a source of width x height pixels that delivers to `receiver`, or null when no
/// view can be made (no free host view, no factory installed).
using rzVolumeViewFactory = rzVolumeViewSource* (*)(float width, float height,
                                                    rzVolumeFrameReceiver* receiver);

inline rzVolumeViewFactory& volumeViewFactorySlot() {
  static rzVolumeViewFactory factory = nullptr;
  return factory;
}

/// Installed once by the application at start-up (main thread); null uninstalls.
inline void setVolumeViewFactory(rzVolumeViewFactory factory) { volumeViewFactorySlot() = factory; }

inline bool hasVolumeViewFactory() { return volumeViewFactorySlot() != nullptr; }

/// Null without an installed factory or when the factory refuses.
inline rzVolumeViewSource* createVolumeViewSource(float width, float height,
                                                  rzVolumeFrameReceiver* receiver) {
  rzVolumeViewFactory factory = volumeViewFactorySlot();
  return factory ? factory(width, height, receiver) : nullptr;
}

}  // namespace rzImageSDK
