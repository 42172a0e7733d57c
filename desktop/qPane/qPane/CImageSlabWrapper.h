#pragma once
// vtkImageSlab whose one-slice output lies on a given slice index (when it is within the
// slab) instead of the slab's centre. A slab of one slice is copied on the calling thread.
#include <vtkImageSlab.h>

class CImageSlabWrapper : public vtkImageSlab {
 public:
  static CImageSlabWrapper* New();
  vtkTypeMacro(CImageSlabWrapper, vtkImageSlab);

  /// Does not mark the filter modified.
  void SetSliceIndex(int index) { SliceIndex = index; }
  int GetSliceIndex() const { return SliceIndex; }

 protected:
  CImageSlabWrapper() = default;
  ~CImageSlabWrapper() override = default;
  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;
  void ThreadedRequestData(vtkInformation* request, vtkInformationVector** inputVector,
                           vtkInformationVector* outputVector, vtkImageData*** inData,
                           vtkImageData** outData, int ext[6], int id) override;

  int SliceIndex = 0;

 private:
  CImageSlabWrapper(const CImageSlabWrapper&) = delete;
  void operator=(const CImageSlabWrapper&) = delete;
  /// The single input slice when the output is a plain copy of it (one slice in range, same
  /// scalar type, no trapezoid weights, one output slice), else -1.
  int CopiedSlice(vtkInformation* inInfo, vtkInformation* outInfo) const;
};
