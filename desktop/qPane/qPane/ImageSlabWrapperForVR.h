#pragma once
// A slab of slices of a one-component volume collapsed along one axis into one RGB slice:
// Min, Max, Mean or Sum coloured through a lookup table, or VR: the slices composited
// front to back with the table's range as the opacity ramp.
#include <vtkThreadedImageAlgorithm.h>

class vtkScalarsToColors;

/// Threads: configured on the view's worker thread; its pieces run on the base's worker
/// threads, which all read the lookup table (MapValue), so the table must not change while
/// the filter executes.
class CImageSlabWrapperForVR : public vtkThreadedImageAlgorithm {
 public:
  enum Operation { kMin = 0, kMax = 1, kMean = 2, kSum = 3, kVR = 4 };

  static CImageSlabWrapperForVR* New();
  vtkTypeMacro(CImageSlabWrapperForVR, vtkThreadedImageAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetClampMacro(Orientation, int, 0, 2);
  vtkGetMacro(Orientation, int);
  vtkSetVector2Macro(SliceRange, int);
  vtkGetVector2Macro(SliceRange, int);
  vtkGetMacro(Operation, int);
  vtkSetMacro(TrapezoidIntegration, int);
  vtkBooleanMacro(TrapezoidIntegration, int);
  vtkGetMacro(TrapezoidIntegration, int);

  /// Clamped into 0..4; always marks the filter modified.
  void SetOperation(int operation);
  const char* GetOperationAsString();
  /// Keeps a reference; the filter's modification time follows the table's.
  void SetLookupTable(vtkScalarsToColors* table);
  vtkScalarsToColors* GetLookupTable() { return LookupTable; }
  /// VR walks from the last slice of the range to the first when set.
  void SetReverseDirection(bool reverse);
  bool GetReverseDirection() const { return ReverseDirection; }

  vtkMTimeType GetMTime() override;

 protected:
  CImageSlabWrapperForVR();
  ~CImageSlabWrapperForVR() override;

  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestUpdateExtent(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  void ThreadedRequestData(vtkInformation* request, vtkInformationVector** inputVector,
                           vtkInformationVector* outputVector, vtkImageData*** inData,
                           vtkImageData** outData, int outExt[6], int id) override;

  int Operation = kMean;
  int Orientation = 2;
  int SliceRange[2];
  int TrapezoidIntegration = 0;
  vtkScalarsToColors* LookupTable = nullptr;
  bool ReverseDirection = true;

 private:
  CImageSlabWrapperForVR(const CImageSlabWrapperForVR&) = delete;
  void operator=(const CImageSlabWrapperForVR&) = delete;
  // The slice range clamped to the whole extent along the orientation; first > last when
  // they do not overlap.
  void ClampedRange(const int whole[6], int range[2]) const;
};
