#include "desktop/qPane/qPane/ImageResliceMapperWrapper.h"

#include <vtkImageData.h>
#include <vtkImageResliceToColors.h>
#include <vtkObjectFactory.h>

#include "desktop/qPane/qPane/CImageSliceMapperWrapper.h"

vtkObjectFactoryNewMacro(CImageResliceMapperWrapper);

CImageResliceMapperWrapper::CImageResliceMapperWrapper() {
  // Draw through the viewer's slice mapper.
  if (SliceMapper) SliceMapper->Delete();
  SliceMapper = CImageSliceMapperWrapper::New();
  SetNumberOfThreads(1);
}

void CImageResliceMapperWrapper::SetSlabType(int type) {
  vtkImageResliceMapper::SetSlabType(type < VTK_IMAGE_SLAB_MIN    ? VTK_IMAGE_SLAB_MIN
                                     : type > VTK_IMAGE_SLAB_MEAN ? VTK_IMAGE_SLAB_MEAN
                                                                  : type);
}

const char* CImageResliceMapperWrapper::GetSlabTypeAsString() {
  switch (GetSlabType()) {
    case VTK_IMAGE_SLAB_MIN:
      return "Min";
    case VTK_IMAGE_SLAB_MAX:
      return "Max";
    case VTK_IMAGE_SLAB_MEAN:
      return "Mean";
    default:
      return "";
  }
}

void CImageResliceMapperWrapper::Render(vtkRenderer* renderer, vtkImageSlice* prop) {
  const bool handOver = ResliceNeedUpdate != 0;
  if (handOver) {
    // The input image itself, not the mapper's connection; the flag stays set, so every
    // render repeats the hand-over.
    ImageReslice->SetInputData(GetInput());
    ImageReslice->UpdateWholeExtent();
    ++handOvers_;
    ResliceNeedUpdate = 0;
  }
  vtkImageResliceMapper::Render(renderer, prop);
  if (handOver) ResliceNeedUpdate = 1;
}

void CImageResliceMapperWrapper::Update() { vtkImageResliceMapper::Update(0); }

void CImageResliceMapperWrapper::Update(int port) { vtkImageMapper3D::Update(port); }
