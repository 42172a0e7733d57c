#pragma once
// The image filter's convolution kernels: 13 of 3 x 3 and 9 of 5 x 5 weights, row by row,
// each divided by the sum of its weights unless that sum truncates to 0.

class CConvolutionParameter {
 public:
  static constexpr int kKernelCount = 22;

  CConvolutionParameter();
  virtual ~CConvolutionParameter() = default;

  /// Kernel i (0..21): 9 or 25 weights; null for another i.
  const double* GetKernel(int i) const;
  /// 3 or 5 for i in 0..21, else 0.
  static int GetKernelSize(int i);
  /// Kernel and size of a filter kind: 1 mean 3 x 3 (14), 2 weighted 5 x 5 (17),
  /// 3 sharpening 3 x 3 (11), any other the mean.
  const double* GetFilterKernel(int kind, int* size) const;
  /// Divides the count values by their sum unless it truncates to 0; nothing for count <= 0.
  static void NormalizeKernel(double* values, int count);

 private:
  double kernels_[13 * 9 + 9 * 25];
  int offsets_[kKernelCount];
};
