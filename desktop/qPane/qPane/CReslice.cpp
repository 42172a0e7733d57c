/*
 * Reslices as VTK does unless the bypass is on; then the data pass allocates a zeroed output for
 * the requested extent and passes it to ExecuteBypass, which a subclass can override.
 */
#include "desktop/qPane/qPane/CReslice.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <cstring>

vtkObjectFactoryNewMacro(CReslice);

void CReslice::ExecuteBypass(vtkImageData*, vtkImageData*) {}

int CReslice::RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                          vtkInformationVector* outputVector) {
  if (!BypassReslice) return vtkImageReslice::RequestData(request, inputVector, outputVector);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkImageData* output = vtkImageData::GetData(outputVector);
  vtkImageData* input = vtkImageData::GetData(inputVector[0]);
  // Returning 1 reports success, so missing or empty input does not fail the pipeline; the output
  // is left as it was.
  if (!input || !output) return 1;
  const int* inExt = input->GetExtent();
  if (inExt[1] < inExt[0] || inExt[3] < inExt[2] || inExt[5] < inExt[4]) return 1;
  int ext[6];
  // Just the extent asked for downstream is allocated, which can be smaller than the whole plane.
  outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), ext);
  output->SetExtent(ext);
  output->AllocateScalars(vtkImageData::GetScalarType(outInfo), 1);
  // Nothing computes these values: zero them rather than show uninitialised memory.
  if (vtkDataArray* s = output->GetPointData()->GetScalars())
    std::memset(s->GetVoidPointer(0), 0,
                static_cast<size_t>(s->GetNumberOfValues()) * s->GetDataTypeSize());
  ExecuteBypass(input, output);
  return 1;
}
