#pragma once
// vtkImageSlice whose own opacity alone decides whether it is drawn in the translucent pass.
#include <vtkImageSlice.h>

class CImageSliceWrapper : public vtkImageSlice {
 public:
  static CImageSliceWrapper* New();
  vtkTypeMacro(CImageSliceWrapper, vtkImageSlice);

  /// Does not mark the prop modified.
  void SetOpacity(float opacity) { Opacity = opacity; }
  float GetOpacity() const { return Opacity; }
  /// 1 when the opacity is below 1; the image property's opacity plays no part.
  vtkTypeBool HasTranslucentPolygonalGeometry() override { return Opacity < 1.0f ? 1 : 0; }

 protected:
  CImageSliceWrapper() = default;
  ~CImageSliceWrapper() override = default;

  float Opacity = 1.0f;

 private:
  CImageSliceWrapper(const CImageSliceWrapper&) = delete;
  void operator=(const CImageSliceWrapper&) = delete;
};
