#pragma once
// The 2D image actor's optional smoothing or sharpening stage: one convolution with the
// kernel of a filter type (1 mean 3 x 3, 2 weighted 5 x 5, 3 sharpening 3 x 3).
class vtkImageData;
class CImageConvolveWrapper;

/// Threads: the viewer's worker thread that owns the actor.
class CFilter {
 public:
  CFilter();
  virtual ~CFilter();
  CFilter(const CFilter&) = delete;
  CFilter& operator=(const CFilter&) = delete;

  /// Stores the image to filter (no reference is held); connected by the next
  /// SetFilterType of 1..3 or GetOutput of another type.
  void SetInput(vtkImageData* input) { input_ = input; }
  /// Types 1..3 connect the input and set their kernel; any other type only is stored.
  void SetFilterType(int type);
  int GetFilterType() const { return type_; }
  /// The filtered image (owned by the filter), or null without an input. A type outside
  /// 1..3 applies the 3 x 3 mean.
  vtkImageData* GetOutput();

 private:
  void Apply(int type);

  vtkImageData* input_ = nullptr;
  CImageConvolveWrapper* convolution_;
  int type_ = 0;
};
