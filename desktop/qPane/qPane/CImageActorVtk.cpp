// The small VTK subclasses of the image actor's pipeline.
#include <vtkDataObject.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <utility>

#include "desktop/qPane/qPane/CImageSlabWrapper.h"
#include "desktop/qPane/qPane/CImageSliceMapperWrapper.h"
#include "desktop/qPane/qPane/CImageSliceWrapper.h"

vtkObjectFactoryNewMacro(CImageSliceWrapper);
vtkObjectFactoryNewMacro(CImageSliceMapperWrapper);
vtkObjectFactoryNewMacro(CImageSlabWrapper);

vtkTypeBool CImageSliceMapperWrapper::ProcessRequest(vtkInformation* request,
                                                     vtkInformationVector** inInfo,
                                                     vtkInformationVector* outInfo) {
  return vtkImageSliceMapper::ProcessRequest(request, inInfo, outInfo);
}

double* CImageSliceMapperWrapper::GetDataBounds() {
  if (GetNumberOfInputConnections(0) == 0 || !GetInput()) {
    const double none[6] = {1, -1, 1, -1, 1, -1};
    std::copy(none, none + 6, DataBounds);
    return DataBounds;
  }
  UpdateInformation();
  vtkInformation* info = GetInputInformation(0, 0);
  int e[6];
  double s[3], o[3];
  info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), e);
  info->Get(vtkDataObject::SPACING(), s);
  info->Get(vtkDataObject::ORIGIN(), o);
  const int k = GetOrientation() % 3;
  for (int i = 0; i < 3; ++i) {
    const double b = (GetBorder() && i != k) ? 0.5 : 0.0;
    double lo = (e[2 * i] - b) * s[i] + o[i];
    double hi = (e[2 * i + 1] + b) * s[i] + o[i];
    if (s[i] < 0) std::swap(lo, hi);
    DataBounds[2 * i] = lo;
    DataBounds[2 * i + 1] = hi;
  }
  return DataBounds;
}

int CImageSlabWrapper::RequestInformation(vtkInformation*, vtkInformationVector** inputVector,
                                          vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  int whole[6];
  double spacing[3], origin[3];
  inInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole);
  inInfo->Get(vtkDataObject::SPACING(), spacing);
  inInfo->Get(vtkDataObject::ORIGIN(), origin);
  const int axis = Orientation;
  const int first = std::max(SliceRange[0], whole[2 * axis]);
  const int last = std::min(SliceRange[1], whole[2 * axis + 1]);
  if (SliceIndex >= first && SliceIndex <= last)
    origin[axis] += SliceIndex * spacing[axis];
  else
    origin[axis] += 0.5 * spacing[axis] * (static_cast<double>(first) + last);
  if (MultiSliceOutput) {
    whole[2 * axis] -= first;
    whole[2 * axis + 1] -= last;
  } else {
    whole[2 * axis] = whole[2 * axis + 1] = 0;
  }
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole, 6);
  outInfo->Set(vtkDataObject::SPACING(), spacing, 3);
  outInfo->Set(vtkDataObject::ORIGIN(), origin, 3);
  if (OutputScalarType == VTK_FLOAT || OutputScalarType == VTK_DOUBLE)
    vtkDataObject::SetPointDataActiveScalarInfo(outInfo, OutputScalarType, -1);
  return 1;
}

void CImageSlabWrapper::ThreadedRequestData(vtkInformation* request,
                                            vtkInformationVector** inputVector,
                                            vtkInformationVector* outputVector,
                                            vtkImageData*** inData, vtkImageData** outData,
                                            int ext[6], int id) {
  vtkImageSlab::ThreadedRequestData(request, inputVector, outputVector, inData, outData, ext, id);
}
