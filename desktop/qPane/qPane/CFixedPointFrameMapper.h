#pragma once
// VTK's fixed-point ray-cast mapper handing every finished image to a frame sink.
#include <vtkFixedPointVolumeRayCastMapper.h>

namespace QMSDK {
class CCallbackBase;
struct FrameRecord;
}  // namespace QMSDK

/// After each render the ray-cast image (15-bit fixed point, premultiplied) becomes an RGBA
/// frame of the image's viewport size, alpha 255, black outside the part in use; the frame
/// goes to the sink, which takes it over. No sink: VTK's mapper unchanged.
/// Threads: the rendering thread's, like any VTK mapper.
class CFixedPointFrameMapper : public vtkFixedPointVolumeRayCastMapper {
 public:
  static CFixedPointFrameMapper* New();
  vtkTypeMacro(CFixedPointFrameMapper, vtkFixedPointVolumeRayCastMapper);

  void SetFrameSink(QMSDK::CCallbackBase* sink) { FrameSink = sink; }
  QMSDK::CCallbackBase* GetFrameSink() const { return FrameSink; }
  void Render(vtkRenderer* renderer, vtkVolume* volume) override;

  /// The frame of the current ray-cast image; null when it has no pixels.
  QMSDK::FrameRecord* MakeFrame();

 protected:
  CFixedPointFrameMapper() = default;
  ~CFixedPointFrameMapper() override = default;

 private:
  CFixedPointFrameMapper(const CFixedPointFrameMapper&) = delete;
  void operator=(const CFixedPointFrameMapper&) = delete;

  QMSDK::CCallbackBase* FrameSink = nullptr;
};
