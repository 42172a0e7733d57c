// The small VTK subclasses of the image actor's pipeline.
#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cstring>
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
    // A lower bound above the upper one is VTK's way of saying the bounds are empty, so a mapper
    // without input adds nothing to the scene's extent.
    const double none[6] = {1, -1, 1, -1, 1, -1};
    std::copy(none, none + 6, DataBounds);
    return DataBounds;
  }
  // Only the pipeline's metadata is brought up to date here; extent, spacing and origin are enough
  // for the bounds, so no voxels have to be produced.
  UpdateInformation();
  vtkInformation* info = GetInputInformation(0, 0);
  int e[6];
  double s[3], o[3];
  info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), e);
  info->Get(vtkDataObject::SPACING(), s);
  info->Get(vtkDataObject::ORIGIN(), o);
  const int k = GetOrientation() % 3;
  for (int i = 0; i < 3; ++i) {
    // With the border on, the picture reaches half a voxel past the outer sample centres, but only
    // within the slice plane and not along its normal k. Extent 0..511 with spacing 0.5 and origin
    // 0 gives -0.25..255.75.
    const double b = (GetBorder() && i != k) ? 0.5 : 0.0;
    double lo = (e[2 * i] - b) * s[i] + o[i];
    double hi = (e[2 * i + 1] + b) * s[i] + o[i];
    // Negative spacing turns the axis round, and bounds must stay in ascending order.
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
  // The requested slab is cut to the slices the input has; CopiedSlice repeats this same clipping,
  // so the two must change together.
  const int first = std::max(SliceRange[0], whole[2 * axis]);
  const int last = std::min(SliceRange[1], whole[2 * axis + 1]);
  // The output plane has index 0, so its position has to move into the origin. It sits on
  // SliceIndex when the slab contains it, otherwise in the slab's middle: slices 10..13 with an
  // index outside them give 11.5 spacings.
  if (SliceIndex >= first && SliceIndex <= last)
    origin[axis] += SliceIndex * spacing[axis];
  else
    origin[axis] += 0.5 * spacing[axis] * (static_cast<double>(first) + last);
  if (MultiSliceOutput) {
    // Output indices are offsets to the slab, so its whole range must fit the input: extent 0..99
    // with slab 10..14 becomes -10..85, where -10 uses slices 0..4 and 85 uses 95..99.
    whole[2 * axis] -= first;
    whole[2 * axis + 1] -= last;
  } else {
    whole[2 * axis] = whole[2 * axis + 1] = 0;
  }
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole, 6);
  outInfo->Set(vtkDataObject::SPACING(), spacing, 3);
  outInfo->Set(vtkDataObject::ORIGIN(), origin, 3);
  // The -1 leaves the number of components as it is; only the scalar type is replaced.
  if (OutputScalarType == VTK_FLOAT || OutputScalarType == VTK_DOUBLE)
    vtkDataObject::SetPointDataActiveScalarInfo(outInfo, OutputScalarType, -1);
  return 1;
}

// Returns the input slice that the output would merely repeat, or -1 when VTK has to compute the
// slab. Both RequestData and ThreadedRequestData ask it, so they agree on the path taken.
int CImageSlabWrapper::CopiedSlice(vtkInformation* inInfo, vtkInformation* outInfo) const {
  // With several output slices one source index is not enough, and trapezoid integration has its
  // own weighting of the end slices, so both stay with VTK.
  if (!inInfo || !outInfo || MultiSliceOutput || TrapezoidIntegration) return -1;
  int whole[6];
  inInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole);
  const int axis = Orientation;
  const int first = std::max(SliceRange[0], whole[2 * axis]);
  const int last = std::min(SliceRange[1], whole[2 * axis + 1]);
  // The minimum, maximum or mean over a single slice is that slice itself, which is what makes a
  // plain copy correct.
  if (first != last) return -1;
  if (vtkImageData::GetScalarType(outInfo) != vtkImageData::GetScalarType(inInfo) ||
      vtkImageData::GetNumberOfScalarComponents(outInfo) !=
          vtkImageData::GetNumberOfScalarComponents(inInfo))
    return -1;
  return first;
}

int CImageSlabWrapper::RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                                   vtkInformationVector* outputVector) {
  if (CopiedSlice(inputVector[0]->GetInformationObject(0),
                  outputVector->GetInformationObject(0)) < 0)
    return vtkImageSlab::RequestData(request, inputVector, outputVector);
  // A copy of one slice is cheaper than handing pieces to worker threads.
  const bool smp = EnableSMP;
  const int threads = NumberOfThreads;
  // The members are assigned directly because the setters would call Modified and make the filter
  // look out of date again after this run. Both values are put back below for later slabs of
  // several slices.
  EnableSMP = false;
  NumberOfThreads = 1;
  const int done = vtkImageSlab::RequestData(request, inputVector, outputVector);
  EnableSMP = smp;
  NumberOfThreads = threads;
  return done;
}

void CImageSlabWrapper::ThreadedRequestData(vtkInformation* request,
                                            vtkInformationVector** inputVector,
                                            vtkInformationVector* outputVector,
                                            vtkImageData*** inData, vtkImageData** outData,
                                            int ext[6], int id) {
  const int slice = CopiedSlice(inputVector[0]->GetInformationObject(0),
                                outputVector->GetInformationObject(0));
  vtkImageData* in = inData[0][0];
  vtkImageData* out = outData[0];
  // The pipeline information was checked above, but the copy works on raw bytes, so the actual
  // arrays must also exist and agree in type and components; otherwise VTK's own loop does the
  // work.
  if (slice < 0 || !in || !out || !in->GetPointData()->GetScalars() ||
      !out->GetPointData()->GetScalars() || in->GetScalarType() != out->GetScalarType() ||
      in->GetNumberOfScalarComponents() != out->GetNumberOfScalarComponents()) {
    vtkImageSlab::ThreadedRequestData(request, inputVector, outputVector, inData, outData, ext,
                                      id);
    return;
  }
  // Output (i, j, k) is input (i, j, k) with the slab axis at the slice; rows along x.
  int from[6];
  std::copy(ext, ext + 6, from);
  // Along the slab axis the output extent is 0..0, which has to be replaced by the source slice
  // before asking the input for its address.
  from[2 * Orientation] = from[2 * Orientation + 1] = slice;
  const auto* src = static_cast<const unsigned char*>(in->GetScalarPointerForExtent(from));
  auto* dst = static_cast<unsigned char*>(out->GetScalarPointerForExtent(ext));
  const vtkIdType scalar = in->GetScalarSize();
  vtkIdType inInc[3], outInc[3];  // in scalars, components included
  in->GetIncrements(inInc);
  out->GetIncrements(outInc);
  // Samples along x are contiguous, so a row is one block: 512 samples of one 2-byte component
  // make 1024 bytes.
  const size_t row = static_cast<size_t>(ext[1] - ext[0] + 1) * outInc[0] * scalar;
  // Increments count scalars while the pointers are bytes, hence the factor scalar. Input and
  // output strides are kept apart because the two images may cover different extents.
  for (int k = 0; k <= ext[5] - ext[4]; ++k)
    for (int j = 0; j <= ext[3] - ext[2]; ++j)
      std::memcpy(dst + (k * outInc[2] + j * outInc[1]) * scalar,
                  src + (k * inInc[2] + j * inInc[1]) * scalar, row);
}
