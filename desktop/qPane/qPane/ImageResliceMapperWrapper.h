#pragma once

#include <vtkImageResliceMapper.h>

/// An image mapper that cuts its volume with a slice plane (which may follow the
/// camera), resamples the cut (optionally as a Min, Max or Mean slab) and draws it
/// through the viewer's slice mapper. VTK's reslice mapper with these differences:
/// no Sum slab; the slice mapper is `CImageSliceMapperWrapper`; one thread unless raised;
/// each render hands the input image itself to the reslice filter and updates it over its
/// whole extent; the level-of-detail choice runs in the argument-less Update only.
/// To VTK it is an image mapper on vtkImageMapper3D: its type chain (IsA, SafeDownCast)
/// and its printout are that class's; VTK's reslice mapper only lends it the code.
/// Threads: the rendering thread of its view.
class CImageResliceMapperWrapper : public vtkImageResliceMapper {
 public:
  static CImageResliceMapperWrapper* New();
  vtkTypeMacro(CImageResliceMapperWrapper, vtkImageMapper3D);
  void PrintSelf(ostream& os, vtkIndent indent) override { Superclass::PrintSelf(os, indent); }

  void SetSlabType(int type) override;
  int GetSlabTypeMinValue() override { return VTK_IMAGE_SLAB_MIN; }
  int GetSlabTypeMaxValue() override { return VTK_IMAGE_SLAB_MEAN; }
  const char* GetSlabTypeAsString() override;

  void Render(vtkRenderer* renderer, vtkImageSlice* prop) override;
  void Update() override;
  void Update(int port) override;
  using vtkImageResliceMapper::Update;

  /// The reslice filter's input hand-overs so far (for tests).
  int GetHandOverCount() const { return handOvers_; }

 protected:
  CImageResliceMapperWrapper();
  ~CImageResliceMapperWrapper() override = default;

 private:
  CImageResliceMapperWrapper(const CImageResliceMapperWrapper&) = delete;
  void operator=(const CImageResliceMapperWrapper&) = delete;
  int handOvers_ = 0;
};
