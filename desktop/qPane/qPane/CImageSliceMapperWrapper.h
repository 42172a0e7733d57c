#pragma once
// The OpenGL image slice mapper with a query of the bounds of its input's whole extent.
#include <vtkOpenGLImageSliceMapper.h>

class CImageSliceMapperWrapper : public vtkOpenGLImageSliceMapper {
 public:
  static CImageSliceMapperWrapper* New();
  vtkTypeMacro(CImageSliceMapperWrapper, vtkOpenGLImageSliceMapper);

  vtkTypeBool ProcessRequest(vtkInformation* request, vtkInformationVector** inInfo,
                             vtkInformationVector* outInfo) override;
  /// (xmin, xmax, ymin, ymax, zmin, zmax) of the whole input extent, half a sample wider
  /// across the slice when the border is on; (1, -1, ...) without an input.
  double* GetDataBounds();

 protected:
  CImageSliceMapperWrapper() = default;
  ~CImageSliceMapperWrapper() override = default;

  double DataBounds[6] = {1, -1, 1, -1, 1, -1};

 private:
  CImageSliceMapperWrapper(const CImageSliceMapperWrapper&) = delete;
  void operator=(const CImageSliceMapperWrapper&) = delete;
};
